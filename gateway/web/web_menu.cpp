// The web menu: the pages of the site folder (the account's own "html"
// folder shadowing the program's file by file), with the blocks an account's
// web menu option and credit balance leave in, for requests that carry no
// submission.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "shared/http/site_files.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_menu_blocks.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/credit.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr std::string_view kDefaultPage = "default.htm";
constexpr size_t kMaxPageBytes = 64u * 1024u * 1024u;

void SendMenuOff(WebRequestContext& context) {
  context.SendLine(context.RefusalStatusLine("HTTP/1.0 400 Bad Request"));
  context.SendLine("Content-type: text/html");
  context.SendLine("Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache");
  context.SendLine("");
  context.SendLine("<HTML><HEAD><TITLE>");
  context.SendLine("Unknown Request");
  context.SendLine("</TITLE></HEAD><BODY><H1>");
  context.SendLine("Error: No valid parameters specified, menu not enabled");
  context.SendLine("</H1></BODY></HTML>");
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void RemoveAll(std::string& text, std::string_view what) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
}

bool ReadWhole(int fd, std::string& out) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > kMaxPageBytes) return false;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);  // a file cut meanwhile is sent as far as it goes
  return true;
}

}  // namespace

std::string WebMenuPath(std::string_view target) {
  std::string_view raw = target.substr(0, 1024);
  size_t end = 0;
  while (end < raw.size() && static_cast<unsigned char>(raw[end]) > ' ') ++end;
  raw = raw.substr(0, end);
  raw = raw.substr(0, raw.find('?'));
  std::string path;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    } else {
      path += raw[i];
    }
  }
  // A decoded NUL ends the name, as it would end a file name.
  path = path.substr(0, path.find('\0'));
  for (;;) {
    const size_t before = path.size();
    RemoveAll(path, "..\\");
    RemoveAll(path, "../");
    if (path.size() == before) break;
  }
  return path;
}

void ServeWebMenu(WebRequestContext& context) {
  if (!tarsk::WebMenu()) return SendMenuOff(context);
  const std::string path = WebMenuPath(context.path);
  const std::string programSite = GetRealProgramDirectory() + "html/";
  const std::string accountSite = context.account.empty() ? std::string() : GetUsersDirectory(context.account) + "html/";
  std::string opened = path;
  UniqueFd fd;
  if (!accountSite.empty()) fd = OpenSiteFile(accountSite, path);
  if (!fd) fd = OpenSiteFile(programSite, path);
  if (!fd) {
    opened = std::string(kDefaultPage);
    if (!accountSite.empty()) fd = OpenSiteFile(accountSite, kDefaultPage);
    if (!fd) fd = OpenSiteFile(programSite, kDefaultPage);
  }
  if (!fd) {
    context.SendLine("HTTP/1.0 404 Not Found");
    context.SendLine("");
    return;
  }
  context.SendLine("HTTP/1.0 200 OK");
  if (FindStringNoCase(opened, ".gif") != std::string::npos) {
    context.SendLine("Content-type: image/gif");
  } else if (FindStringNoCase(opened, ".jpg") != std::string::npos) {
    context.SendLine("Content-type: image/jpeg");
  } else {
    context.SendLine("Content-type: text/html");
  }
  context.SendLine("");
  std::string text;
  if (!ReadWhole(fd.get(), text)) return;  // the header lines only
  const bool credit = !context.account.empty() && HasUserCredit(context.account);
  const int64_t balance = credit ? CheckUserCredit(context.account, nullptr, 0, true) : 0;
  ApplyWebMenuBlocks(text, context.webMenuOption, credit, balance);
  context.SendData(text);
}
