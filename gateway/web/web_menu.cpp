// The web menu: the pages of the site folder (the account's own "html"
// folder shadowing the program's file by file), with the blocks an account's
// web menu option and credit balance leave in, for requests that carry no
// submission.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "gateway/web/web_handlers.h"
#include "gateway/web/web_menu_blocks.h"
#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/http/http_form.h"
#include "shared/accounts/credit.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr std::string_view kDefaultPage = "default.htm";
constexpr size_t kMaxPageBytes = 64u * 1024u * 1024u;

void SendMenuOff(WebRequestContext& context) {
  // Only the site's root has a meaning without the menu.
  const std::string path = WebMenuPath(context.path);
  if (!path.empty() && path != "/") {
    web_pages::AnswerErrorPage(context, HttpStatus::kNotFound, web_pages::ErrorLayout::kNoDetail, "Not Found",
                               "Error: No such page, menu not enabled");
    return;
  }
  web_pages::AnswerErrorPage(context, HttpStatus::kBadRequest, web_pages::ErrorLayout::kNoDetail, "Unknown Request",
                             "Error: No valid parameters specified, menu not enabled");
}

bool IsImage(std::string_view name) {
  return FindStringNoCase(name, ".gif") != std::string_view::npos ||
         FindStringNoCase(name, ".jpg") != std::string_view::npos;
}

void RemoveAll(std::string& text, std::string_view what) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
}

}  // namespace

std::string WebMenuPath(std::string_view target) {
  std::string_view raw = target.substr(0, 1024);
  size_t end = 0;
  while (end < raw.size() && static_cast<unsigned char>(raw[end]) > ' ') ++end;
  raw = raw.substr(0, end);
  raw = raw.substr(0, raw.find('?'));
  std::string path = PercentDecoded(raw, false);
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
  // The account's own site shadows the program's file by file.
  page::Source site;
  if (!context.account.empty()) site.folders.push_back(GetUsersDirectory(context.account) + "html/");
  site.folders.push_back(GetRealProgramDirectory() + "html/");
  site.root = GetRealProgramDirectory();
  site.limit = kMaxPageBytes;
  std::string opened = path;
  site.includes = !IsImage(opened);
  std::shared_ptr<const std::string> file = page::LoadText(site, path);
  if (!file) {
    opened = std::string(kDefaultPage);
    site.includes = true;
    file = page::LoadText(site, kDefaultPage);
  }
  if (!file) {
    context.Answer(HttpStatus::kNotFound);
    return;
  }
  HttpAnswer& answer = context.Answer(HttpStatus::kOk);
  if (FindStringNoCase(opened, ".gif") != std::string::npos) {
    answer.Header("Content-type", "image/gif");
  } else if (FindStringNoCase(opened, ".jpg") != std::string::npos) {
    answer.Header("Content-type", "image/jpeg");
  } else {
    answer.Header("Content-type", "text/html");
  }
  std::string text = *file;
  const bool credit = !context.account.empty() && HasUserCredit(context.account);
  const int64_t balance = credit ? CheckUserCredit(context.account, nullptr, 0, true) : 0;
  ApplyWebMenuBlocks(text, context.webMenuOption, credit, balance);
  answer.body = std::move(text);
}
