// The services' named status areas as their main routines and listeners use
// them: the gateway's "QIV_TARSK_ShMem" and the centre's "QIV_PAVO_ShMem",
// 512 bytes each. main owns its program's area; the configuration program
// reads it and writes byte 0 to ask for a stop; the status pages read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/service_state.h"
#include "platform/status_area.h"

constexpr const char* kGatewayStatusAreaName = service::kGateway.statusArea;
constexpr size_t kGatewayStatusAreaSize = service::kGateway.statusAreaSize;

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

// ---- The centre's area -------------------------------------------------------------------
constexpr const char* kPavoStatusAreaName = service::kCentre.statusArea;
constexpr size_t kPavoStatusAreaSize = service::kCentre.statusAreaSize;

// Bytes 1 to 4 are left as they are at stop: the area goes with the process.
enum PavoStatusByte : size_t {
  kPavoStopRequest = 0,     // set by another program, or by main on restart
  kPavoWebStarted = 1,      // the web listener (WebPort or WebPortSSL) listens
  kPavoWebPortFailed = 2,   // 1 while the web listener cannot bind its port
  kPavoSmtpStarted = 3,     // the SMTP listener listens
  kPavoSmtpPortFailed = 4,  // 1 while the SMTP listener cannot bind its port
};

// The centre's area, the same way as the gateway's above.
extern StatusArea PavoStatusArea;
[[nodiscard]] StatusAreaResult CreatePavoStatusArea(int* error);
void SetPavoStatus(PavoStatusByte byte, uint8_t value = 1);
uint8_t GetPavoStatus(PavoStatusByte byte);

// ---- Another program's view ------------------------------------------------------------------
// Each area opened by a program other than its owner, looked up in the
// program data directory; false when that service is not running.
[[nodiscard]] bool OpenTarskSharedMemory(StatusArea& area);
[[nodiscard]] bool OpenPavoSharedMemory(StatusArea& area);
void CloseSharedMemory(StatusArea& area);
