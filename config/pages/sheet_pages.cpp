// The rows of the sheet's own pages (see sheet_pages.h).
#include "config/pages/sheet_pages.h"

#include "config/frame/config_page.h"
#include "config/pages/connections_page.h"
#include "config/pages/ssl_page.h"
#include "config/pages/status_page.h"
#include "config/pages/users_page.h"
#include "config/pages/web_page.h"

std::unique_ptr<FormModel> EmptyPage(const std::string& title) { return std::make_unique<ConfigPage>(title); }

namespace {
OwnPage Empty(std::string title) {
  return OwnPage{title, [title] { return EmptyPage(title); }};
}
}  // namespace

std::vector<OwnPage> PagesBeforeLibrary(bool corvaleBound) {
  // The first page is the status page (DIALOG_STATUS) or, with
  // StatusDialogEnabled off, the service page (DIALOG_SERVICE).
  return {OwnPage{"Service", [] { return MakeServicePage(); }},
          OwnPage{corvaleBound ? "SMSC" : "Modems", [] { return MakeConnectionsPage(); }},
          OwnPage{"Web", [] { return MakeWebPage(); }},
          OwnPage{"SMS Users", [] { return MakeUsersPage(); }},
          Empty("2-Way")};
}

std::vector<OwnPage> PagesAfterLibrary(bool sslPage) {
  if (!sslPage) return {};
  return {OwnPage{"SSL/TLS", [] { return MakeSslPage(); }}};
}
