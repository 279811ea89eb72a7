// Reports of link connection failures.
#include "gateway/links/link_reports.h"

#include <string>

#include "shared/frame/trace_log.h"
#include "shared/queue/alerts.h"
#include "shared/queue/message_log.h"

// The link name is quoted into the text, which goes to the event log as an error alert.
void ReportLinkInitFailure(std::string_view link) {
  std::string text = "Error initializing SMSC Interface '" + std::string(link) + "'.  Interface is not available.";
  WriteEventLog(kAlertError, text);
}

// The link error state set here is cleared by RunBranch, which passes an empty text after a
// successful connect.
void ReportLinkConnectFailure(std::string_view link, std::string_view text, const char* tag, bool setErrorState) {
  WriteSMSOutLog("System", "", link, text);
  WriteDebugLog(tag, std::string(text).c_str());
  if (setErrorState) SetLinkErrorState(link, text);
}
