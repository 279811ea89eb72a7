// The sheet's first page, "Service": the status page (both services, the
// connections in error, the outbound queue, the SMPP clients and the
// counters, refreshed every second) and, with StatusDialogEnabled off, the
// short service page (the two service groups only). Made by the page rows
// of sheet_pages.cpp; the tests drive it with fake service answers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/frame/config_page.h"
#include "config/service/libraries.h"

enum class StatusForm { kStatus, kService };

// The services as the page sees and controls them. The defaults are the
// gateway's service operations and the bound Pavodll; tests replace them.
struct ServiceSources {
  std::function<bool()> gatewayInstalled;
  std::function<bool()> gatewayRunning;
  std::function<int(UiPort&)> installGateway;
  std::function<int(UiPort&)> removeGateway;
  std::function<void(UiPort&)> startGateway;
  std::function<void(UiPort&)> stopGateway;
  std::function<void(UiPort&)> restartGateway;
  // The centre's library, held while the result lives; nullptr when it is
  // absent (the centre's group is then disabled and its line left as it is).
  std::function<std::shared_ptr<const PavodllApi>()> pavodll;
  // The dialogs the buttons open (the event log, the alerts, the queue
  // viewer); a test may look at them instead.
  std::function<void(FormModel& page, const std::string& button)> openDialog;
};
// The short service page binds Pavodll afresh for every tick and click; the
// status page uses the program's binding.
ServiceSources RealServiceSources(StatusForm form = StatusForm::kStatus);

// The status texts as the page words them.
inline constexpr const char* kNotInstalled = "Service is NOT Installed";
inline constexpr const char* kNotActive = "Service is NOT Active";
inline constexpr const char* kActive = "Service is Active";
inline constexpr const char* kConnectionsDown = "Service is NOT active";

std::unique_ptr<FormModel> MakeServicePage(StatusForm form, ServiceSources sources);
// The form StatusDialogEnabled asks for, with the real sources.
std::unique_ptr<FormModel> MakeServicePage();
