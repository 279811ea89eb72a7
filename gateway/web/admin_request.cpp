// The dispatcher of "/ADMIN...": the address list, the administrator login,
// the page of each path, the index page with its form, and the static files
// of the administration folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "gateway/web/admin_frame.h"
#include "gateway/web/admin_pages.h"
#include "shared/text/site_files.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/encoding/extension_types.h"
#include "shared/frame/trace_log.h"
#include "shared/http/form_rows.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kIndexTag = "ProcessAdminRequestPostIndex";
// X(member, "Name", maxChars, Rule): the index page's form.
#define INDEX_FORM_ROWS(X)                                      \
  X(select, "AdminSelectOption", 99, FormText)                  \
  X(selectImage, "AdminSelectOption.x", 99, FormText)           \
  X(option, "AdminOption", 99, FormText)
FORM_ROWS(IndexFormRows, INDEX_FORM_ROWS);
constexpr size_t kMaxStaticPath = 261;

using PageHandler = void (*)(WebRequestContext&);

void ShowIndexPage(WebRequestContext& context) {
  AdminPage page;
  page.templateName = "INDEX.HTM";
  page.postUrl = "/ADMIN";
  page.quitUrl = "/";
  (void)SendAdminPage(context, page);  // a missing template has sent its 404
}

void ProcessAdminRequestPostIndex(WebRequestContext& context) {
  WriteDebugLog(kIndexTag, "Debug");
  const IndexFormRows rows = IndexFormRows::Read(context.form());
  const std::string& select = rows.select.empty() ? rows.selectImage : rows.select;
  if (select.empty()) return ShowIndexPage(context);
  WriteDebugLogF(kIndexTag, "AdminSelectOption=%s", select.c_str());
  const std::string& option = rows.option;  // empty: the index page
  WriteDebugLogF(kIndexTag, "AdminOption=%s", option.c_str());
  struct Choice {
    std::string_view option;
    PageHandler show;
  };
  static constexpr Choice kChoices[] = {
      {"Users", &ShowUsersPage},       {"SMSUsers", &ShowSMSUsersPage},   {"Status", &ShowStatusPage},
      {"XMLStatus", &ShowXMLStatusPage}, {"LogFiles", &ShowLogFilesPage},
  };
  for (const Choice& choice : kChoices) {
    if (TextEqualsNoCase(option, choice.option)) return choice.show(context);
  }
  // Changing the password has no page: nothing is sent, the frame closes.
  if (TextEqualsNoCase(option, "ChgPass")) return;
  ShowIndexPage(context);
}

// Whether a static file name may be looked for at all: no ".." segment, no
// backslash, no NUL (the name comes from the request as it is).
bool IsServableName(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void SendStaticFile(WebRequestContext& context) {
  // The path after its first segment and the "/" behind it, up to a blank;
  // the query stays part of the name.
  std::string_view name(context.path);
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  const size_t slash = name.find('/');
  name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  name = name.substr(0, name.find(' '));
  const std::string folder = GetRealProgramDirectory() + "WEBADMIN/";
  const std::string path = folder + std::string(name);
  UniqueFd fd;
  struct stat st{};
  if (IsServableName(name) && path.size() <= kMaxStaticPath) {
    fd = OpenSiteFile(folder, name);
    if (fd && ::fstat(fd.get(), &st) != 0) fd.reset();
  }
  if (!fd) {
    WriteDebugLogF(kAdminTag, "Not found:  %s", path.c_str());
    context.Answer(HttpStatus::kNotFound);
    return;
  }
  const auto length = static_cast<uint64_t>(st.st_size);
  HttpAnswer& answer = context.Answer(HttpStatus::kOk)
                           .Header("Content-Type", GetExtensionContentType(name, ExtensionList::Admin))
                           .Header("Content-Length", std::to_string(length));
  WriteDebugLog(kAdminTag, HttpAnswerHead(answer, "HTTP/1.0", true).c_str());
  answer.File(std::move(fd), length);
}

// A path of the table: the prefix, then a blank (the end of a path without
// query) or "?".
bool PathIs(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size() || !TextEqualsNoCase(path.substr(0, prefix.size()), prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == ' ' || path[prefix.size()] == '?';
}

struct AdminRoute {
  std::string_view prefix;
  PageHandler get;
  PageHandler post;
};

constexpr AdminRoute kAdminRoutes[] = {
    {"/ADMIN/USERS", &ShowUsersPage, &ProcessAdminRequestPostUsers},
    {"/ADMIN/SMSUSERS", &ShowSMSUsersPage, &ProcessAdminRequestPostSMSUsers},
    {"/ADMIN/LOGFILES", &ShowLogFilesPage, &ShowLogFilesPage},
    {"/ADMIN/STATUS", &ShowStatusPage, &ShowStatusPage},
    {"/ADMIN/XMLSTATUS", &ShowXMLStatusPage, &ShowXMLStatusPage},
    {"/ADMIN", &ShowIndexPage, &ProcessAdminRequestPostIndex},
};

}  // namespace

void ProcessAdminRequest(WebRequestContext& context) {
  if (!CheckAdminIPAddressList(context.clientAddress)) return SendAdminAddressRefused(context);
  std::string user, password;
  GetAdminCredentials(*context.request, user, password);
  if (!IsAdministrator(user, password)) return SendAdminAuthRequired(context);
  context.post = TextStartsWithNoCase(context.request->RequestLine(), "POST ");
  for (const AdminRoute& route : kAdminRoutes) {
    if (PathIs(context.path, route.prefix)) return (context.post ? route.post : route.get)(context);
  }
  SendStaticFile(context);
}
