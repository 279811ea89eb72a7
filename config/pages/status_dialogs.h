// The dialogs the "Service" page's buttons open: the outbound queue viewer
// ("View"), the event log ("Event Log") and the alert settings ("Manage
// Alerts"), each modal over the page.
#pragma once

#include <string>

#include "config/frame/form_model.h"

// button: "queueView", "eventLog" or "alerts".
void OpenStatusDialog(FormModel& page, const std::string& button);
