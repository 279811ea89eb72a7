// GatewayStatusArea: the gateway's 512-byte named status area
// "QIV_TARSK_ShMem". main owns it; the configuration program reads it and
// writes byte 0 to ask for a stop; the web status pages read byte 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/status_area.h"

constexpr const char* kGatewayStatusAreaName = "QIV_TARSK_ShMem";
constexpr size_t kGatewayStatusAreaSize = 512;

// Byte meanings; every byte holds 0 or 1, all others stay 0.
enum GatewayStatusByte : size_t {
  kStatusStopRequest = 0,    // the service is to end (configuration program, or main on restart)
  kStatusWebStarted = 1,     // the web listening sockets are open
  kStatusWebPortFailed = 2,  // the web port could not be opened (set just before exiting)
  kStatusSmppStarted = 3,    // an SMPP server listener (plain or SSL) is open
  kStatusSmppPortFailed = 4, // an SMPP server port could not be opened
};

// The process's area; not valid until main created it (tests may run
// without one: the setters below are then no-ops and the getters read 0).
extern StatusArea GatewayStatusArea;

// Creates the area under the program data folder's lock. Created: zeroed.
[[nodiscard]] StatusAreaResult CreateGatewayStatusArea(int* error);
void SetGatewayStatus(GatewayStatusByte byte, uint8_t value = 1);
uint8_t GetGatewayStatus(GatewayStatusByte byte);
