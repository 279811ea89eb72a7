// GatewayStatusArea: the gateway's 512-byte named status area
// "QIV_TARSK_ShMem". main owns it; the configuration program reads it and
// writes byte 0 to ask for a stop (OpenTarskSharedMemory); the web status
// pages read byte 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/status_area.h"
#include "shared/queue/alerts.h"

// The area's name, size and byte meanings are in shared/queue/alerts.h, where
// the configuration program opens it too.

// The process's area; not valid until main created it (tests may run
// without one: the setters below are then no-ops and the getters read 0).
extern StatusArea GatewayStatusArea;

// Creates the area under the program data folder's lock. Created: zeroed.
[[nodiscard]] StatusAreaResult CreateGatewayStatusArea(int* error);
void SetGatewayStatus(GatewayStatusByte byte, uint8_t value = 1);
uint8_t GetGatewayStatus(GatewayStatusByte byte);
