// The gateway's service "QivSMS" (the host Tarsknt running Tarsks), over the
// service state every program shares (platform/service_state.h): installed
// while its record exists, running while its host lives. The operations
// keep the steps and messages of the system's service control; their boxes
// and waits go through the caller's UI port (the console for the switches,
// the browser for the pages), waits with the busy overlay. fromCommandLine
// is 1 for a switch; no operation offers elevation on this system.
#pragma once

#include "config/frame/ui_port.h"

int IsGatewayServiceInstalled();
int IsGatewayServiceRunning();
// Writes (or rewrites) the record and starts the service; 1 on success.
int InstallGatewayService(UiPort& port, int fromCommandLine);
// Stops the service and deletes its record; 1 on success and at once when not installed.
int RemoveGatewayService(UiPort& port, int fromCommandLine);
void StopGatewayService(UiPort& port, int fromCommandLine);
void StartGatewayService(UiPort& port, int fromCommandLine);
// Writes a new restart trigger first (remembered as this program's own),
// then stops, pauses 2 s and starts the service.
void RestartGatewayService(UiPort& port, int fromCommandLine);
// 0: the system has no elevation to offer.
int IsWindowsVistaOrLater();
