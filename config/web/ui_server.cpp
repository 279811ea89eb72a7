// The configuration UI's HTTP server (see ui_server.h).
#include "config/web/ui_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "config/web/ui_icon.h"
#include "platform/file_publish.h"
#include "platform/net.h"
#include "platform/safe_open.h"
#include "platform/sleep.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/product_title.h"
#include "shared/frame/system_time.h"
#include "shared/http/form_rows.h"
#include "shared/http/http_answer.h"
#include "shared/http/http_server.h"
#include "shared/text/page_template.h"
#include "shared/text/page_templates.h"
#include "shared/text/text_util.h"

namespace {

// Set by Start before the listener thread is launched and read through UiServer::Current by every
// handler; atomic because connection threads read what the starting thread wrote.
std::atomic<UiServer*> g_current{nullptr};

constexpr const char* kHtml = "text/html; charset=utf-8";

// The page of a refusal or a missing file.
constexpr std::string_view kMessagePage =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>@@Title@@</title></head>\n"
    "<body><h1>@@Title@@</h1><p>@@Text@@</p></body></html>\n";

// The act the page posts: which window, what was done, to which control
// with which value (as typed: nothing trimmed), on which page.
#define UI_EVENT_ROWS(X)                             \
  X(window, "window", kWholeValue, FormExact)        \
  X(action, "action", kWholeValue, FormExact)        \
  X(control, "control", kWholeValue, FormExact)      \
  X(value, "value", kWholeValue, FormExact)          \
  X(page, "page", 11, FormExact)
// HandleEvent copies these rows into a UiEvent, requires window and action to be non-empty, and
// turns page into a number.
FORM_ROWS(UiEventRows, UI_EVENT_ROWS);

// The printed address's token.
#define UI_ROOT_ROWS(X) X(token, "token", kWholeValue, Text)
// Read by HandleRoot from the request's form; a non-empty token switches the root request into the
// login path.
FORM_ROWS(UiRootRows, UI_ROOT_ROWS);

// The UI's own files: the page shell, stylesheet and script.
page::Source UiFiles(bool parsed) {
  page::Source source;
  // The folder comes from Current(), so this works only once Start has stored the server, which
  // holds for every route handler.
  source.folders = {UiServer::Current()->siteFolder()};
  source.root = source.folders.front();
  source.includes = parsed;
  // The page shell, read with includes, may be at most 1 MiB (1,048,576 bytes); static files, read
  // as they are, may be up to 8 MiB.
  source.limit = parsed ? 1024 * 1024 : 8 * 1024 * 1024;
  return source;
}

// What every answer carries: the page is its own, never framed, never
// cached, and names nothing to other sites.
void Guard(HttpAnswer& answer) {
  // Each successful answer calls this last, except HandleFile, which sets Content-Security-Policy
  // again afterwards to sandbox the file.
  answer.Header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'")
      .Header("X-Content-Type-Options", "nosniff")
      .Header("Referrer-Policy", "no-referrer")
      .Header("Cache-Control", "no-store");
}

void Page(HttpAnswer& answer, HttpStatus status, std::string_view title, std::string_view text) {
  answer.status = status;
  answer.contentType = kHtml;
  answer.body = page::BuiltIn(kMessagePage).Render(page::Fill().Text("Title", title).Text("Text", text));
  Guard(answer);
}

void Refused(HttpAnswer& answer, UiRefusal refusal) {
  // A missing session gets its own page telling the user where the address with the token is;
  // every other refusal is worded by UiRefusalText. Both answer 403.
  if (refusal == UiRefusal::kNoSession) {
    Page(answer, HttpStatus::kForbidden, "Configuration session required",
         "Open the address the configuration program printed when it started (it is also in the file "
         "Private/TARSKUI.URL of its data folder). Remote use goes through an SSH tunnel to 127.0.0.1.");
    return;
  }
  Page(answer, HttpStatus::kForbidden, "Request refused", UiRefusalText(refusal));
}

// The request's rules; true (with the refusal answered) when it is refused.
bool Refuse(const HttpServerRequest& request, HttpAnswer& answer, bool change) {
  UiServer& server = *UiServer::Current();
  // change is passed as true only by HandleEvent, the one route here that alters the session; the
  // other routes only read.
  const UiRefusal refusal = CheckUiRequest(request, server.port(), server.secrets(), change);
  if (refusal == UiRefusal::kNone) return false;
  Refused(answer, refusal);
  return true;
}

void ViewAnswer(HttpAnswer& answer, const UiSession::View& view) {
  answer.contentType = "application/json";
  answer.body = *view.text;
  Guard(answer);
  // Recorded after the body is set, so AwaitEndedSeen learns which published version has reached a
  // browser.
  UiServer::Current()->Served(view.version);
}

void HandleRoot(const HttpServerRequest& request, HttpAnswer& answer) {
  UiServer& server = *UiServer::Current();
  const std::string token = UiRootRows::Read(request.Form()).token;
  if (!token.empty()) {
    // The printed address: a right token buys the cookie, and the address
    // bar loses the token at once.
    const UiRefusal refusal = CheckUiRequest(request, server.port(), server.secrets(), false);
    // Only host and cross-site refusals stop the login. The other checks, such as a missing
    // cookie, are expected to fail here, because this request is the one that obtains the cookie.
    if (refusal == UiRefusal::kHost || refusal == UiRefusal::kCrossSite) return Refused(answer, refusal);
    if (!SecretsEqual(token, server.secrets().token)) return Refused(answer, UiRefusal::kNoSession);
    // A 303 to "/" makes the browser fetch the root again without the query, now carrying the
    // cookie, so the request passes through the branch below.
    answer.status = HttpStatus::kSeeOther;
    answer.Header("Location", "/").Header("Set-Cookie", UiSessionCookie(server.secrets()));
    Guard(answer);
    return;
  }
  if (Refuse(request, answer, false)) return;
  const std::shared_ptr<const page::Template> shell = page::LoadTemplate(UiFiles(true), "index.html");
  if (!shell) {
    Page(answer, HttpStatus::kInternalServerError, "Configuration",
         "The page of the configuration program is missing from its folder.");
    return;
  }
  page::Fill fill;
  fill.Text("Title", kProductTitle).Text("Csrf", server.secrets().csrf).Text("Instance", server.instance());
  answer.contentType = kHtml;
  answer.body = shell->Render(fill);
  Guard(answer);
}

void HandleState(const HttpServerRequest& request, HttpAnswer& answer) {
  if (Refuse(request, answer, false)) return;
  ViewAnswer(answer, UiServer::Current()->session().Published());
}

void HandleEvent(const HttpServerRequest& request, HttpAnswer& answer) {
  if (Refuse(request, answer, true)) return;
  UiSession& session = UiServer::Current()->session();
  UiEventRows rows = UiEventRows::Read(request.Form());
  UiEvent event;
  event.window = std::move(rows.window);
  event.action = std::move(rows.action);
  event.control = std::move(rows.control);
  event.value = std::move(rows.value);
  // An absent page becomes -1; atoi gives 3 for "3" and 0 for text that is not a number, such as
  // "x".
  event.page = rows.page.empty() ? -1 : std::atoi(rows.page.c_str());
  if (event.window.empty() || event.action.empty()) {
    Page(answer, HttpStatus::kBadRequest, "Bad request", "An act names its window and what was done.");
    return;
  }
  const uint64_t seq = session.Post(std::move(event));
  // Post returns the act's sequence number. The answer waits up to kActAnswerWait (1500 ms) for
  // that act, then sends whatever view WaitForEvent returns.
  ViewAnswer(answer, session.WaitForEvent(seq, Deadline::After(kActAnswerWait)));
}

void HandleStatic(const HttpServerRequest& request, HttpAnswer& answer) {
  if (Refuse(request, answer, false)) return;
  // The "/ui/" route leads here, and its four characters are cut: "/ui/app.js" gives "app.js".
  const std::string_view name = request.Path().substr(4);  // after "/ui/"
  // The icon is compiled in, so it is served even when the site folder lacks it; the name is
  // matched without regard to case, so "ICON.SVG" also matches.
  if (TextEqualsNoCase(name, "icon.svg")) {
    answer.contentType = "image/svg+xml";
    answer.body = kUiIconSvg;
    Guard(answer);
    return;
  }
  const std::shared_ptr<const std::string> content = page::LoadText(UiFiles(false), name);
  if (!content) {
    Page(answer, HttpStatus::kNotFound, "Not found", "No such file.");
    return;
  }
  answer.contentName = std::string(name);
  answer.body = *content;
  Guard(answer);
}

void HandleIcon(const HttpServerRequest& request, HttpAnswer& answer) {
  if (Refuse(request, answer, false)) return;
  // "/favicon.ico" is answered with the same compiled-in SVG that /ui/icon.svg serves.
  answer.contentType = "image/svg+xml";
  answer.body = kUiIconSvg;
  Guard(answer);
}

void HandleFile(const HttpServerRequest& request, HttpAnswer& answer) {
  if (Refuse(request, answer, false)) return;
  // The digits after "/file/" (six characters) name the file: "/file/42" gives 42, and strtoull
  // yields 0 when no digits follow.
  const uint64_t id = std::strtoull(std::string(request.Path().substr(6)).c_str(), nullptr, 10);
  UiOpenedFile file;
  FileToSend opened;
  // The path is opened only while the session still lists that id; otherwise opened keeps no
  // descriptor and the 404 below answers.
  if (UiServer::Current()->session().OpenedFile(id, file)) opened = OpenFileToSend(file.path);
  if (!opened.fd) {
    Page(answer, HttpStatus::kNotFound, "Not found", "The file is no longer there.");
    return;
  }
  answer.contentType = file.contentType;
  answer.Header("Content-Disposition", file.download ? "attachment" : "inline");
  // The length as opened: a log written meanwhile is sent up to there.
  answer.File(std::move(opened.fd), opened.length);
  Guard(answer);
  // A file shown in the page's origin may not run anything there.
  answer.Header("Content-Security-Policy", "sandbox");
}

void HandleOther(const HttpServerRequest& request, HttpAnswer& answer) {
  if (Refuse(request, answer, false)) return;
  Page(answer, HttpStatus::kNotFound, "Not found", "No such page.");
}

// HandleStatic and HandleFile cut their prefixes by length, so the "/ui/" and "/file/" paths here
// must keep their 4 and 6 characters. HandleOther still applies the request rules before its 404.
constexpr HttpRoute kUiRoutes[] = {
    {"GET", "/", false, false, HandleRoot},
    {"GET", "/state", false, false, HandleState},
    {"POST", "/event", false, false, HandleEvent},
    {"GET", "/ui/", true, false, HandleStatic},
    {"GET", "/favicon.ico", false, false, HandleIcon},
    {"GET", "/file/", true, false, HandleFile},
    {"", "/", true, false, HandleOther},
};

HttpServerOptions UiOptions() {
  HttpServerOptions o;
  o.routes = kUiRoutes;
  o.persistent = true;
  o.requestWait = std::chrono::seconds(10);
  o.keptIdle = std::chrono::seconds(15);
  o.silenceSeconds = 10;
  return o;
}

net::Opened ListenLocal(uint16_t port) {
  const net::Address loopback = net::Address::Ipv4(htonl(INADDR_LOOPBACK), port);
  return net::Listen(loopback, 64);
}

}  // namespace

// session is held by reference, so it must outlive the server; Stop waits for the handler threads
// for that reason.
UiServer::UiServer(UiSession& session, UiSecrets secrets, std::string siteFolder, std::string instance)
    : session_(session), secrets_(std::move(secrets)), siteFolder_(std::move(siteFolder)), instance_(std::move(instance)) {}

UiServer::~UiServer() { (void)Stop(); }

UiServer* UiServer::Current() { return g_current.load(); }

bool UiServer::Listen(const char* portSetting, std::string* error) {
  const bool chosen = portSetting != nullptr && *portSetting != '\0';
  uint16_t port = kDefaultUiPort;
  if (chosen) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(portSetting, &end, 10);
    // "abc" (no digits), "80x" (trailing text), "0" and "70000" (out of range) all fail, while
    // "8080" gives 8080.
    if (end == portSetting || *end != '\0' || value == 0 || value > 65535) {
      if (error) *error = std::string("TARSK_UI_PORT is not a port: ") + portSetting;
      return false;
    }
    port = static_cast<uint16_t>(value);
  }
  net::Opened opened = ListenLocal(port);
  // The default port taken (by a second copy): any port will do.
  if (!opened.fd && !chosen && opened.error == EADDRINUSE) opened = ListenLocal(0);
  if (!opened.fd) {
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(opened.error);
    return false;
  }
  // Taken from the opened result rather than from port, because after the fallback port still
  // holds 8899 while the system chose the real one.
  port_ = opened.peer.Port();
  listening_ = std::move(opened.fd);
  return true;
}

void UiServer::Adopt(UniqueFd listening) {
  listening_ = std::move(listening);
  ::fcntl(listening_.get(), F_SETFD, FD_CLOEXEC);
  const std::optional<net::Address> local = net::LocalAddress(listening_.get());
  port_ = local ? local->Port() : 0;
}

std::string UiServer::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + secrets_.token;
}

void UiServer::Start() {
  g_current.store(this);
  runner_ = std::make_unique<ListenerRunner>("TarskUI", kConfigUiListenerLimits);
  const int fd = listening_.get();
  thread_ = std::thread([this, fd] {
    // Static, so it is built once and outlives this thread; the connection lambda captures nothing
    // and can still refer to it.
    static const HttpServerOptions options = UiOptions();
    runner_->Run(
        fd, [](ListenerConnection& connection) { (void)ServeHttpConnection(connection, options); },
        [](UniqueFd) {});  // closed as it goes
  });
}

bool UiServer::Stop() {
  // A server never started, or already stopped, reports success at once, so a second Stop returns
  // true even if threads outlasted the first.
  if (!thread_.joinable()) return true;
  (void)net::Shutdown(listening_.get(), net::Shut::kBoth);
  thread_.join();
  // Kept connections end at the stop (their waits look at it); none may
  // still run a handler when the server and its session go.
  StopRequested.store(1);
  // Checks up to 50 times, 100 ms apart (about 5 s), for the connection threads to end.
  for (int i = 0; i < 50 && runner_->ThreadsAlive() > 0; ++i)
    (void)SleepUntil(Deadline::After(std::chrono::milliseconds(100)));
  return runner_->ThreadsAlive() == 0;
}

void UiServer::Served(uint64_t version) {
  std::lock_guard<std::mutex> hold(servedLock_);
  // served_ only rises, so an older view answered late does not lower it; lastServedMs_ moves on
  // every answer.
  if (version > served_) served_ = version;
  lastServedMs_ = SteadyMilliseconds();
  servedChanged_.notify_all();
}

void UiServer::AwaitEndedSeen(std::chrono::milliseconds limit) {
  // Only a page that is watching (it fetches the view every second) is
  // waited for; a stop closes the connections, so nobody could see it then.
  constexpr uint64_t kWatchingMs = 5000;
  if (StopRequested.load() != 0) return;
  const uint64_t version = session_.Published().version;
  std::unique_lock<std::mutex> hold(servedLock_);
  // If the last view went out 3000 ms ago the wait goes on; at 7000 ms, or when no view was ever
  // sent, it returns at once.
  if (lastServedMs_ == 0 || SteadyMilliseconds() - lastServedMs_ > kWatchingMs) return;
  if (!servedChanged_.wait_for(hold, limit, [&] { return served_ >= version; })) return;
  // Every tab fetches the view each second: the others get it meanwhile.
  hold.unlock();
  (void)SleepUntil(Deadline::After(std::chrono::milliseconds(1500)));
}

bool WriteUiAddressFile(const std::string& privateDirectory, const std::string& line) {
  // Created with its mode, never readable by others even for a moment.
  FileDraft file;
  const std::string path = privateDirectory + "TARSKUI.URL";
  if (!file.Open(path, 0600)) return false;
  if (!file.Write(line + "\n") || !file.ReplaceAs(path)) {
    file.Discard();
    return false;
  }
  // The mode is set again to exactly 0600 on the final path, and a failure here fails the call.
  return ::chmod(path.c_str(), 0600) == 0;
}
