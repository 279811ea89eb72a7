// The status, XML status and log file pages of the administration: what the
// links, queues, statistics, SMPP clients and the multimedia centre report,
// for people and for monitoring tools, and the log files as plain text.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gateway/web/admin_account_lines.h"
#include "gateway/web/admin_frame.h"
#include "gateway/web/admin_pages.h"
#include "gateway/web/log_files.h"
#include "shared/queue/status_figures.h"
#include "gateway/web/web_request.h"
#include "outside/pavodll/pavodll.h"
#include "platform/status_area.h"
#include "shared/frame/status_area.h"
#include "shared/frame/system_time.h"
#include "shared/http/http_form.h"
#include "shared/queue/alerts.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kLogFileChars = 259;

// Zero is a figure too: a blank would read as unknown.
std::string CountText(uint32_t n) { return std::to_string(n); }

// The outbound routes of the user store, each with its error.
std::vector<LinkState> CentreRoutes() {
  std::vector<LinkState> routes;
  PavoFileHandle file = nullptr;
  if (!VASPOutOpenUserFile(&file, PAVO_FILE_READ)) return routes;
  VASPRecord record{};
  for (int i = 0; VASPOutGetUserRecord(file, i, &record); ++i) {
    const std::string name(record.accountName, strnlen(record.accountName, sizeof record.accountName));
    routes.push_back({name, GetRouteErrorState(name)});
  }
  VASPOutCloseUserFile(file);
  return routes;
}

// "@@PAVOSTATUS@@": the centre's service, its ports, then its routes in error.
std::string CentreStatusText() {
  switch (DecideCentreState(IsPavoServiceInstalled() != 0, IsPavoServiceActive() != 0)) {
    case CentreState::kNotInstalled: return "ERROR:  Service is NOT Installed";
    case CentreState::kNotActive: return "ERROR:  Service is NOT Active";
    case CentreState::kHttpPortInUse: return "ERROR:  HTTP Port already in use";
    case CentreState::kSmtpPortInUse: return "ERROR:  SMTP Port already in use";
    case CentreState::kActive: break;
  }
  std::string text;
  for (const std::string& route : RouteDirectories()) {
    const LinkState state{route, GetRouteErrorState(route)};
    if (!state.error.empty()) (void)AppendConnectionLine(text, "PAVO Route ", state, LineForm::kMarkup, SIZE_MAX);
  }
  return text.empty() ? std::string("OK") : text;
}

}  // namespace

void ShowStatusPage(WebRequestContext& context) {
  const time_t now = WallClockSeconds();
  const bool smppUp = SmppServerUp();
  // Taken once for the count and the list: the ended sessions' flags go first.
  std::optional<std::vector<std::string>> clientList;
  std::string clientCount;
  if (smppUp) {
    const std::vector<SmppClient> clients = LiveSmppClients();
    clientCount = CountText(static_cast<uint32_t>(clients.size()));
    clientList = SmppClientList(clients);
  }
  struct Statistic {
    const char* stem;
    const char* kinds;
  };
  constexpr Statistic kStatistics[] = {
      {"SMSSUBMITTED", "SMSSUBMIT"},  {"SMSSENT", "SMSSENT"},        {"SMSRECEIVED", "SMSRECEIVED"},
      {"SMSFAILED", "SMSFAILED"},     {"SMSRETRIED", "SMSRETRY"},    {"MMSINUSER", "MMSIN-USER"},
      {"MMSINVASP", "MMSIN-VASP+MMSIN-MODEM"}, {"MMSOUTPAVO", "MMSOUT-PAVO"}, {"MMSOUTVASP", "MMSOUT-VASP"},
      {"MMSOUTSMTP", "MMSOUT-SMTP"},  {"MMSRETRIEVED", "MMSRETRIEVED"},
  };
  page::Fill fill;
  for (const Statistic& s : kStatistics) {
    const CounterSums sums = StatisticsSums(s.kinds, now);
    fill.Text(std::string(s.stem) + "1", CountText(sums.today));
    fill.Text(std::string(s.stem) + "7", CountText(sums.last7));
    fill.Text(std::string(s.stem) + "30", CountText(sums.last30));
  }
  const uint32_t queued = QueueCount();
  fill.Text("SMSQCOUNT", queued == 0 ? std::string("Empty") : std::to_string(queued));
  fill.Text("SMPPCLIENTCOUNT", clientCount);
  // Built with their texts escaped.
  fill.Html("SMSCSTATUS", page::Markup(SmscStatusText(LinkStates())));
  fill.Html("PAVOSTATUS", page::Markup(CentreStatusText()));
  AddTextLines(fill, "SMPPCLIENTLIST", clientList ? *clientList : std::vector<std::string>{});

  AdminPage page;
  page.templateName = "STATUS.HTM";
  page.postUrl = "/ADMIN";
  page.quitUrl = "/ADMIN";
  page.noCache = true;
  (void)SendAdminPage(context, page, fill);
}

void ShowXMLStatusPage(WebRequestContext& context) {
  const std::string body = BuildXmlStatus(WallClockSeconds(), LinkStates(), CentreRoutes(), SmppServerUp());
  HttpAnswer& answer = context.Answer(HttpStatus::kOk).Header("Content-Type", "application/xml");
  answer.NoCache(NoCacheForm::kRevalidate).body = body;
}

void ShowLogFilesPage(WebRequestContext& context) {
  if (const std::string value = context.form().Value("LogFile", kLogFileChars); !value.empty()) {
    FileToSend log = OpenRequestedLog(value);
    if (log.fd) {
      // The length as opened: a log written meanwhile is sent up to there.
      context.Answer(HttpStatus::kOk)
          .Header("Content-Type", "text/plain")
          .Header("Content-Length", std::to_string(log.length))
          .File(std::move(log.fd), log.length);
      return;
    }
  }
  const std::vector<std::string> names = LogFileNames();
  AdminPage page;
  page.templateName = "LOGFILES.HTM";
  page.postUrl = "/ADMIN/LOGFILES";
  page.quitUrl = "/ADMIN";
  page::Fill fill;
  AddTextLines(fill, "LogFileList", names);
  (void)SendAdminPage(context, page, fill);
}
