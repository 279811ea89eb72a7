// The address list, the administrator login, the cross-site refusal and the
// template rules shared by the administration pages and provisioning.
#include "gateway/web/admin_frame.h"

#include <unistd.h>

#include <utility>

#include "gateway/web/web_request.h"
#include "platform/unique_fd.h"
#include "shared/encoding/password_scramble.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/cross_site.h"
#include "shared/http/http_parameters.h"
#include "shared/http/ip_mask.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kCredentialSize = 100;  // 99 characters and the end
constexpr size_t kTemplateLineSize = 1000;

bool Holds(std::string_view line, std::string_view marker) {
  return FindStringNoCase(line, marker) != std::string_view::npos;
}

}  // namespace

int CheckAdminIPAddressList(std::string_view address) {
  const std::string list = tarsk::AdminIPAddressList();
  bool anyItem = false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    std::string_view item = std::string_view(list).substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (!item.empty()) {
      anyItem = true;
      if (MatchIPMask(item, address)) return 1;
    }
    start = end + 1;
  }
  return anyItem ? 0 : 1;
}

void GetAdminCredentials(const HttpServerRequest& request, std::string& user, std::string& password) {
  user = request.User().substr(0, kCredentialSize - 1);
  password = request.Password().substr(0, kCredentialSize - 1);
  if (!user.empty() || !password.empty()) return;
  if (!GetRequestParameter(request, "User", user, kCredentialSize)) {
    (void)GetRequestParameter(request, "UserName", user, kCredentialSize);  // absent: stays empty
  }
  (void)GetRequestParameter(request, "Password", password, kCredentialSize);
}

bool IsAdministrator(std::string_view user, std::string_view password) {
  const std::string adminUser = tarsk::AdminUser();
  if (adminUser.empty() || !TextEqualsNoCase(user, adminUser)) return false;
  const std::string passwords[] = {UnscramblePassword(kPasswordScrambleKey, tarsk::AdminPassword()),
                                   tarsk::AdminPasswordDelete(), tarsk::AdminPasswordModify()};
  for (const std::string& each : passwords) {
    if (!each.empty() && TextEqualsNoCase(password, each)) return true;
  }
  return false;
}

void SendAdminAddressRefused(WebRequestContext& context, const char* tag) {
  WriteDebugLogF(tag, "Connection not allowed from %s...\n", context.clientAddress.c_str());
  context.SendLine("HTTP/1.0 403 Forbidden");
  context.SendLine("Content-Type: text/html");
  context.SendLine("");
  context.SendLine("<HTML><HEAD><TITLE>");
  context.SendLine("Connection not allowed");
  context.SendLine("</TITLE></HEAD><BODY>");
  context.SendLine("ERROR:  Connection not allowed from " + context.clientAddress + ".");
  context.SendLine("</BODY></HTML>");
}

void SendAdminAuthRequired(WebRequestContext& context, std::string_view realm) {
  context.SendLine("HTTP/1.0 401 Auth Required");
  context.SendLine("WWW-Authenticate: Basic realm=\"" + std::string(realm) + "\"");
  context.SendLine("");
}

bool RefuseCrossSiteRequest(WebRequestContext& context, CrossSiteAnswer answer) {
  if (!IsCrossSiteRequest(*context.request, context.tls)) return false;
  constexpr const char* kCheck = "Cross-site request refused: the Origin or Referer names another host than the request";
  WriteDebugLogF(kAdminTag, "%s (%s)", kCheck, context.clientAddress.c_str());
  if (answer == CrossSiteAnswer::kPlainText) {
    context.SendLine("HTTP/1.0 200 OK");
    context.SendLine("Content-Type: text/plain");
    context.SendLine("Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache");
    context.SendLine("");
    context.SendLine("ERROR");
    context.SendLine(kCheck);
    return true;
  }
  context.SendLine("HTTP/1.0 403 Forbidden");
  context.SendLine("Content-Type: text/html");
  context.SendLine("");
  context.SendLine("<HTML><HEAD><TITLE>");
  context.SendLine("Cross-site request refused");
  context.SendLine("</TITLE></HEAD><BODY>");
  context.SendLine(std::string("ERROR:  ") + kCheck + ".");
  context.SendLine("</BODY></HTML>");
  return true;
}

// ---- Templates ---------------------------------------------------------------------

AdminPageWriter::AdminPageWriter(const AdminPage& page, int templateFd) : page_(page), fd_(templateFd) {}

AdminPageWriter::~AdminPageWriter() { GWfree(buffer_.text); }

void AdminPageWriter::AppendRaw(std::string_view bytes) { AppendOutput(buffer_, bytes); }

void AdminPageWriter::Emit(std::string line) {
  if (Holds(line, "@@BeginNoCrlf@@")) {
    noCrlf_ = true;
    return;
  }
  if (Holds(line, "@@EndNoCrlf@@")) {
    noCrlf_ = false;
    return;
  }
  ReplaceAdminPlaceholder(line, "@@PostURL@@", page_.postUrl);
  ReplaceAdminPlaceholder(line, "@@QuitURL@@", page_.quitUrl);
  ReplaceAdminPlaceholder(line, "@@ErrorMessage@@", page_.errorMessage);
  if (!noCrlf_) line += "\r\n";
  AppendOutput(buffer_, line);
}

bool AdminPageWriter::NextLine(std::string& line) { return ReadFileLine(fd_, line, kTemplateLineSize); }

std::vector<std::string> AdminPageWriter::TakeLinesUntil(std::string_view endMarker) {
  std::vector<std::string> lines;
  std::string line;
  while (NextLine(line)) {
    if (Holds(line, endMarker)) break;
    lines.push_back(std::move(line));
  }
  return lines;
}

void ReplaceAdminPlaceholder(std::string& line, std::string_view placeholder, std::string_view value) {
  ReplaceAllXMLEscaped(line, placeholder, value);
}

bool SendAdminPage(WebRequestContext& context, const AdminPage& page, const AdminLineHook& hook) {
  const UniqueFd fd = OpenProgramFile("WEBADMIN/" + page.templateName);
  if (!fd) {
    context.SendData(page.notFound == AdminNotFound::kNotFound ? "HTTP/1.0 404 Not Found\r\n\r\n"
                                                               : "HTTP/1.0 404 File Not Found\r\n\r\n");
    return false;
  }
  AdminPageWriter writer(page, fd.get());
  writer.AppendRaw(page.head);
  std::string line;
  while (writer.NextLine(line)) {
    if (Holds(line, "@@BeginIfError@@")) {
      if (page.errorMessage.empty()) (void)writer.TakeLinesUntil("@@EndIfError@@");
      continue;
    }
    if (Holds(line, "@@EndIfError@@")) continue;
    if (!Holds(line, "@@BeginNoCrlf@@") && !Holds(line, "@@EndNoCrlf@@") && hook && hook(writer, line)) continue;
    writer.Emit(std::move(line));
  }
  // A page that could not be held leaves nothing sent: the frame answers 500.
  if (writer.buffer().text) context.SendData(std::string_view(writer.buffer().text, writer.buffer().length));
  return true;
}
