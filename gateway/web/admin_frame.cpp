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
#include "shared/http/http_form.h"
#include "shared/http/http_server_request.h"
#include "shared/http/ip_mask.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kCredentialChars = 99;
constexpr size_t kTemplateLineSize = 1000;

bool Holds(std::string_view line, std::string_view marker) {
  return FindStringNoCase(line, marker) != std::string_view::npos;
}

// "host:port" in lower case, the scheme's port when none is given.
std::string Authority(std::string_view text, std::string_view defaultPort) {
  std::string out;
  for (char c : text) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // An IPv6 literal's colons sit inside its brackets.
  const size_t bracket = out.rfind(']');
  const size_t colon = out.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    out += ':';
    out += defaultPort;
  }
  return out;
}

// The authority of an Origin or Referer URL; empty when it has none ("null").
std::string UrlAuthority(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view name = url.substr(0, scheme);
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return {};
  return Authority(rest, TextEqualsNoCase(name, "https") ? "443" : "80");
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
  user = request.User().substr(0, kCredentialChars);
  password = request.Password().substr(0, kCredentialChars);
  if (!user.empty() || !password.empty()) return;
  const HttpForm& form = request.Form();
  user = form.Has("User") ? form.Value("User", kCredentialChars) : form.Value("UserName", kCredentialChars);
  password = form.Value("Password", kCredentialChars);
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
  HttpAnswer& answer = context.Answer(HttpStatus::kForbidden).Header("Content-Type", "text/html");
  answer.Line("<HTML><HEAD><TITLE>").Line("Connection not allowed").Line("</TITLE></HEAD><BODY>");
  answer.Line("ERROR:  Connection not allowed from " + context.clientAddress + ".").Line("</BODY></HTML>");
}

void SendAdminAuthRequired(WebRequestContext& context, std::string_view realm) {
  context.Answer(HttpStatus::kAuthRequired).Header("WWW-Authenticate", "Basic realm=\"" + std::string(realm) + "\"");
}

bool RefuseCrossSiteRequest(WebRequestContext& context, CrossSiteAnswer answer) {
  const HttpServerRequest& request = *context.request;
  const bool hasOrigin = request.HasHeader("Origin");
  const bool hasReferer = request.HasHeader("Referer");
  if (!hasOrigin && !hasReferer) return false;
  const std::string host = Authority(request.Header("Host"), context.tls ? "443" : "80");
  const bool hostKnown = !request.Header("Host").empty();
  bool foreign = false;
  if (hasOrigin) foreign = !hostKnown || UrlAuthority(request.Header("Origin")) != host;
  if (hasReferer && !foreign) foreign = !hostKnown || UrlAuthority(request.Header("Referer")) != host;
  if (!foreign) return false;
  constexpr const char* kCheck = "Cross-site request refused: the Origin or Referer names another host than the request";
  WriteDebugLogF(kAdminTag, "%s (%s)", kCheck, context.clientAddress.c_str());
  if (answer == CrossSiteAnswer::kPlainText) {
    context.Answer(HttpStatus::kOk).Header("Content-Type", "text/plain").NoCache().Line("ERROR").Line(kCheck);
    return true;
  }
  HttpAnswer& page = context.Answer(HttpStatus::kForbidden).Header("Content-Type", "text/html");
  page.Line("<HTML><HEAD><TITLE>").Line("Cross-site request refused").Line("</TITLE></HEAD><BODY>");
  page.Line(std::string("ERROR:  ") + kCheck + ".").Line("</BODY></HTML>");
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
    context.Answer(page.notFound == AdminNotFound::kNotFound ? HttpStatus::kNotFound : HttpStatus::kFileNotFound);
    return false;
  }
  AdminPageWriter writer(page, fd.get());
  writer.AppendRaw("");  // an empty template is an empty page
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
  if (writer.buffer().text) {
    HttpAnswer& answer = context.Answer(HttpStatus::kOk).Header("Content-Type", "text/html");
    if (page.noCache) answer.NoCache(NoCacheForm::kRevalidate);
    answer.body.assign(writer.buffer().text, writer.buffer().length);
  }
  return true;
}
