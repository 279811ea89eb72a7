// The named status areas of the gateway and the centre, each created by its
// program's main before any setting is read.
#include "shared/frame/status_area.h"

#include "outside/dorvane/dorvane.h"

// Default-constructed and not valid until the matching Create function succeeds; the helpers below
// check valid(), so code running without an area writes nothing and reads 0.
StatusArea GatewayStatusArea;
StatusArea PavoStatusArea;

namespace {
void SetByte(StatusArea& area, size_t byte, uint8_t value) {
  if (area.valid()) area.Set(byte, value);
}
uint8_t GetByte(const StatusArea& area, size_t byte) { return area.valid() ? area.Get(byte) : 0; }
}  // namespace

StatusAreaResult CreateGatewayStatusArea(int* error) {
  // The area is placed under the program data directory; created, already active or failed comes
  // back as the result, with the error code written through error.
  return GatewayStatusArea.Create(kGatewayStatusAreaName, kGatewayStatusAreaSize, GetProgramDataDirectory(), error);
}

void SetGatewayStatus(GatewayStatusByte byte, uint8_t value) { SetByte(GatewayStatusArea, byte, value); }
uint8_t GetGatewayStatus(GatewayStatusByte byte) { return GetByte(GatewayStatusArea, byte); }

StatusAreaResult CreatePavoStatusArea(int* error) {
  return PavoStatusArea.Create(kPavoStatusAreaName, kPavoStatusAreaSize, GetProgramDataDirectory(), error);
}

void SetPavoStatus(PavoStatusByte byte, uint8_t value) { SetByte(PavoStatusArea, byte, value); }
uint8_t GetPavoStatus(PavoStatusByte byte) { return GetByte(PavoStatusArea, byte); }

bool OpenTarskSharedMemory(StatusArea& area) {
  return area.Open(kGatewayStatusAreaName, kGatewayStatusAreaSize, GetProgramDataDirectory());
}

bool OpenPavoSharedMemory(StatusArea& area) {
  const std::string dir = GetProgramDataDirectory();
  // The second name is tried only when the first open fails, with the same size and directory.
  return area.Open(kPavoStatusAreaName, kPavoStatusAreaSize, dir) ||
         area.Open("Global\\QIV_PAVO_ShMem", kPavoStatusAreaSize, dir);
}

void CloseSharedMemory(StatusArea& area) { area.Close(); }
