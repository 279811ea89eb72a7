// The gateway's named status area, created by main before any setting is read.
#include "gateway/core/status_area.h"

#include "outside/dorvane/dorvane.h"

StatusArea GatewayStatusArea;

StatusAreaResult CreateGatewayStatusArea(int* error) {
  return GatewayStatusArea.Create(kGatewayStatusAreaName, kGatewayStatusAreaSize, GetProgramDataDirectory(), error);
}

void SetGatewayStatus(GatewayStatusByte byte, uint8_t value) {
  if (GatewayStatusArea.valid()) GatewayStatusArea.Set(byte, value);
}

uint8_t GetGatewayStatus(GatewayStatusByte byte) {
  return GatewayStatusArea.valid() ? GatewayStatusArea.Get(byte) : 0;
}
