// The retrieval threads of inbound multimedia messages: one per link (and one
// for notifications without a link) takes the link's notification files,
// fetches each message over HTTP or through a WAP gateway (dialling first
// when the link asks), routes it, confirms it to the operator's centre and
// retries failed fetches for up to a day. Started by main and by
// StartInboundMMSThread (see mms_retrieval.h).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateway/core/gateway_threads.h"
#include "codec/mms_values.h"
#include "codec/wsp_numbers.h"
#include "gateway/wap/mms_retrieval.h"
#include "shared/queue/queue_directory.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/net.h"
#include "platform/safe_open.h"
#include "shared/frame/orbell_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/hex_dump.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessInboundMMS";
constexpr const char* kMmsType = WSPTypeName(kWSPTypeAppWapMmsMessage).data();  // a literal: NUL-ended
constexpr int kFetchSeconds = 120;
constexpr int kCentreAnswerSeconds = 1800;
constexpr unsigned kGiveUpMinutes = 1440;
constexpr unsigned kModemWaitSeconds = 30;
constexpr size_t kMaxNotificationFile = 64 * 1024;

std::atomic<unsigned> gStartWaitMs{5000};
std::atomic<unsigned> gFetchSeconds{kFetchSeconds};
SYSTEMTIME Now() { return GetLocalSystemTime(); }

long long MinutesBetween(const SYSTEMTIME& earlier, const SYSTEMTIME& later) {
  return (static_cast<long long>(EpochFromLocalSystemTime(later)) - EpochFromLocalSystemTime(earlier)) / 60;
}

bool Debug2() { return TarskStartSettings().debug2; }

// What the thread keeps across files: the entry it dialled and the modem it holds.
struct Connection {
  std::string dialled;
  uintptr_t modem = 0;
  std::string modemName;
};

void HangUp(const OrbellApi& orbell, Connection& c, const char* mark) {
  if (c.dialled.empty()) return;
  WriteDebugLogF(kTag, "Before WSPRasHangUp%s - %s", mark, c.dialled.c_str());
  orbell.WSPRasHangUp(c.dialled.c_str());
  WriteDebugLogF(kTag, "After WSPRasHangUp%s - %s", mark, c.dialled.c_str());
  c.dialled.clear();
}

void ReleaseModem(const OrbellApi& orbell, Connection& c) {
  if (!c.modem) return;
  WriteDebugLogF(kTag, "Before ModemRelease - %s", c.modemName.c_str());
  orbell.ModemRelease(c.modem);
  WriteDebugLogF(kTag, "After ModemRelease - %s", c.modemName.c_str());
  c.modem = 0;
  c.modemName.clear();
}

enum class Outcome { kNone, kFetched, kTemporary, kGivenUp };

// One notification in work.
struct Work {
  MMSNotificationEntry entry;
  std::string section;
  std::string target;
  bool givenUp = false;
  bool temporary = false;
  bool answered = false;  // the content server answered (m-notifyresp-ind may go)
};

// "MMSURL" without its scheme.
std::string StripScheme(std::string url) {
  if (TextStartsWithNoCase(url, "http://")) return url.substr(7);
  if (TextStartsWithNoCase(url, "https://")) return url.substr(8);
  return url;
}

std::string HostOfUrl(std::string_view url) {
  if (TextStartsWithNoCase(url, "http://"))
    url.remove_prefix(7);
  else if (TextStartsWithNoCase(url, "https://"))
    url.remove_prefix(8);
  url = url.substr(0, url.find_first_of("/\\?"));
  return std::string(url);
}

// The header lines [PAVO] gives every WSP session and request.
using HeaderLines = std::vector<std::pair<std::string, std::string>>;
HeaderLines OptionalHeaders() {
  HeaderLines h;
  const std::string agent = OneLine(pavo::HeaderUserAgent());
  const std::string profile = OneLine(pavo::HeaderProfile());
  if (!agent.empty()) h.emplace_back("User-Agent", agent);
  if (!profile.empty()) h.emplace_back("x-wap-profile", profile);
  return h;
}

// A request as the WAP gateway takes it: the lines given, then the optional
// ones, in their order.
HttpRequest WspRequest(const char* method, HeaderLines lines, const HeaderLines& optional) {
  HttpRequest request;
  request.method = method;
  request.headAsGiven = true;
  request.traceTag = kTag;
  request.headers = std::move(lines);
  request.headers.insert(request.headers.end(), optional.begin(), optional.end());
  return request;
}

// A fetched message goes to its target or into the inbound MMS directory.
// Sets the marks; true when the message is kept (durably, for a queue entry).
void RouteFetched(Work& w, std::span<const uint8_t> message) {
  AddStatisticsCounter(kCounterMMSInModem, 1);
  CheckEmbedSenderAddress(message, w.target);
  if (!w.target.empty()) {
    FlushTicket ticket = kNothingToFlush;
    if (!RouteInboundMMSToVASP(w.target, w.entry.to, w.entry.notification, message, &ticket)) {
      w.temporary = true;
      return;
    }
    // The centre is told "retrieved" only for a message that survives a crash.
    if (ticket != kNothingToFlush && !WaitForFlush(ticket)) w.temporary = true;
    return;
  }
  if (!UnpackInboundMMS(w.entry.to, w.entry.notification, message)) {
    WriteDebugLog(kTag, "ParseInboundMMS failed");
    w.givenUp = true;
  }
}

// The answer of a WSP request as text; freed with free() as Orbell allocates it.
struct WspAnswer {
  std::unique_ptr<char, decltype(&std::free)> block{nullptr, &std::free};
  uint32_t length = 0;
  std::string_view Text() const { return {block.get(), length}; }
};

// Status after the first blank, the headers up to the empty line, the body.
struct HttpText {
  char statusClass = 0;
  std::string contentType;
  bool haveContentType = false;
  std::string_view body;
};
HttpText SplitHttpText(std::string_view text) {
  HttpText t;
  const size_t eol = text.find('\n');
  const std::string_view first = text.substr(0, eol);
  const size_t blank = first.find(' ');
  if (blank != std::string_view::npos && blank + 1 < first.size()) t.statusClass = first[blank + 1];
  size_t end = text.find("\r\n\r\n");
  size_t bodyStart = end == std::string_view::npos ? text.size() : end + 4;
  if (end == std::string_view::npos) end = text.size();
  std::string_view headers = text.substr(0, end);
  while (!headers.empty()) {
    const size_t nl = headers.find('\n');
    std::string_view line = headers.substr(0, nl);
    headers = nl == std::string_view::npos ? std::string_view() : headers.substr(nl + 1);
    if (TextStartsWithNoCase(line, "Content-type:")) {
      line.remove_prefix(13);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      t.contentType = std::string(line);
      t.haveContentType = true;
    }
  }
  t.body = text.substr(bodyStart);
  return t;
}

void SendNotifyRespOverWsp(const OrbellApi& orbell, int socket, const char* gateway, void* session, const char* entry,
                           const Work& w, const std::string& mmsUrl) {
  const MMSBytes pdu = BuildNotifyRespInd(w.entry.notification, w.givenUp ? kMMSStatusRejected : kMMSStatusRetrieved);
  HttpRequest post = WspRequest("POST", {{"Content-length", std::to_string(pdu.size())},
                                         {"Content-type", kMmsType},
                                         {"Accept", kMmsType},
                                         {"Host", OneLine(HostOfUrl(mmsUrl))}},
                                OptionalHeaders());
  post.body.assign(reinterpret_cast<const char*>(pdu.data()), pdu.size());
  std::string request;
  if (!BuildRequestHead(post, "http://" + OneLine(mmsUrl), request)) return;
  request += post.body;
  DebugHexDump(kTag, request.data(), request.size());
  WspAnswer answer;
  char* block = nullptr;
  (void)orbell.WSPRequest(socket, gateway, session, request.data(), static_cast<uint32_t>(request.size()), &block,
                          &answer.length, entry);
  answer.block.reset(block);
  if (answer.block) DebugHexDump(kTag, answer.block.get(), answer.length);
}

// Dial-up and modem reservation before a WSP fetch; false on a temporary failure.
bool PrepareDialUp(const OrbellApi& orbell, Connection& c, const std::string& section) {
  if (!link_section::UseDial(section)) return true;
  const std::string profile = link_section::DialUpProfile(section);
  const std::string useModem = link_section::UseModem(section);
  if (profile.empty()) return true;
  if (!useModem.empty()) {
    if (c.modem && (c.modemName != useModem || c.dialled != profile)) {
      HangUp(orbell, c, " (#1)");
      ReleaseModem(orbell, c);
    }
    if (!c.modem) {
      WriteDebugLogF(kTag, "Before ModemAllocate - %s", useModem.c_str());
      const uintptr_t handle = orbell.ModemAllocate(useModem.c_str(), kModemWaitSeconds, &StopRequested);
      WriteDebugLogF(kTag, "After ModemAllocate - %s - %s", useModem.c_str(), handle ? "OK" : "Failed");
      if (!handle) {
        WriteDebugLogF(kTag, "Modem Busy - %s", useModem.c_str());
        return false;
      }
      c.modem = handle;
      c.modemName = useModem;
    }
  }
  if (!c.dialled.empty() && c.dialled != profile) HangUp(orbell, c, " (#2)");
  // A connection that is up stays up between fetches.
  if (c.dialled == profile) return true;
  WriteDebugLogF(kTag, "Before WSPRasDial - %s", profile.c_str());
  const std::string apn = link_section::APN(section);
  const std::string login = link_section::APNLogin(section);
  const std::string password = link_section::APNPass(section);
  const std::string gateway = link_section::WAPGatewayIP(section);
  const int rc = orbell.WSPRasDial(profile.c_str(), apn.c_str(), login.c_str(), password.c_str(), gateway.c_str());
  if (rc == 0) {
    WriteDebugLog(kTag, "After WSPRasDial - OK");
    c.dialled = profile;
    return true;
  }
  if (rc == 1) {
    WriteDebugLog(kTag, "After WSPRasDial - failed to connect to WAP gateway");
    c.dialled = profile;  // connected: hung up when given back
    return false;
  }
  std::string text = "After WSPRasDial - failed";
  if (rc >= 600 && rc <= 799) {
    char error[256] = "";
    if (orbell.WSPRasGetErrorString) orbell.WSPRasGetErrorString(rc, error, sizeof error);
    text += " -- RAS Error " + std::to_string(rc) + " -- " + error;
  }
  WriteDebugLog(kTag, text.c_str());
  return false;
}

void FetchOverWsp(const OrbellApi& orbell, Connection& c, Work& w) {
  const std::string& section = w.section;
  if (!PrepareDialUp(orbell, c, section)) {
    w.temporary = true;
    return;
  }
  const std::string gateway = link_section::WAPGatewayIP(section);
  const bool tcp = TextStartsWithNoCase(gateway, "http:");
  const net::Address any = net::Address::Ipv4(htonl(INADDR_ANY), 0);
  UniqueFd socket = tcp ? net::OpenSocket(AF_INET, "0.0.0.0", 0).fd : net::OpenDatagram(AF_INET, &any).fd;
  if (!socket) {
    WriteDebugLog(kTag, "mm1 - general socket error");
    w.temporary = true;
    return;
  }
  const HeaderLines optional = OptionalHeaders();
  std::string headers;  // the session's, as WSP connect takes them
  for (const auto& [name, value] : optional) headers += name + ": " + value + "\r\n";
  const char* entry = c.dialled.c_str();
  alignas(8) unsigned char session[kOrbellSessionSize] = {};
  if (!orbell.WSPConnect(socket.get(), gateway.c_str(), headers.c_str(), session, entry)) {
    WriteDebugLogF(kTag, "mm1 - unable to connect to WAP Gateway %s", gateway.c_str());
    w.temporary = true;
    return;
  }
  const std::string location = OneLine(w.entry.contentLocation);
  std::string request;
  if (!BuildRequestHead(
          WspRequest("GET", {{"Accept", kMmsType}, {"Host", OneLine(HostOfUrl(location))}}, optional), location,
          request)) {
    w.temporary = true;
    orbell.WSPDisconnect(socket.get(), gateway.c_str(), session, entry);
    return;
  }
  WriteDebugLog(kTag, request.c_str());
  WspAnswer answer;
  char* block = nullptr;
  (void)orbell.WSPRequest(socket.get(), gateway.c_str(), session, request.data(), static_cast<uint32_t>(request.size()),
                          &block, &answer.length, entry);
  answer.block.reset(block);
  if (!answer.block) {
    WriteDebugLog(kTag, "mm1 - timeout waiting for response");
    w.temporary = true;
  } else {
    DebugHexDump(kTag, answer.block.get(), answer.length);
    const HttpText reply = SplitHttpText(answer.Text());
    if (reply.statusClass == '2') {
      WriteDebugLog(kTag, "mm1 - got http ok response");
      if (!reply.haveContentType) {
        WriteDebugLog(kTag, "mm1 - missing content type in response");
        w.temporary = true;
      } else if (TextStartsWithNoCase(reply.contentType, kMmsType)) {
        w.answered = true;
        RouteFetched(w, std::span(reinterpret_cast<const uint8_t*>(reply.body.data()), reply.body.size()));
      } else {
        // Told "retrieved" and deleted, the message would be lost unseen.
        WriteDebugLogF(kTag, "MMS Content Server returned invalid content type %s", reply.contentType.c_str());
        w.answered = true;
        w.givenUp = true;
      }
    } else if (reply.statusClass == '4') {
      WriteDebugLogF(kTag, "mm1 - got error response %.*s", static_cast<int>(answer.length), answer.block.get());
      w.answered = true;
      w.givenUp = true;
    } else {
      WriteDebugLogF(kTag, "mm1 - got unknown response %.*s", static_cast<int>(answer.length), answer.block.get());
      w.temporary = true;
    }
  }
  const std::string mmsUrl = StripScheme(link_section::MMSURL(section));
  if (!mmsUrl.empty() && w.answered && !w.temporary)
    SendNotifyRespOverWsp(orbell, socket.get(), gateway.c_str(), session, entry, w, mmsUrl);
  orbell.WSPDisconnect(socket.get(), gateway.c_str(), session, entry);
}

void FetchOverHttp(Work& w) {
  HttpRequest request;
  request.url = w.entry.contentLocation;
  const unsigned seconds = gFetchSeconds.load();
  request.silenceSeconds = static_cast<int>(seconds);
  // The whole answer, not only each silence: a server that drips its answer
  // would otherwise hold the thread, and every notification behind it, at will.
  request.deadline = Deadline::After(std::chrono::seconds(seconds));
  request.acceptErrorStatus = true;
  HttpResponse answer;
  if (!SendHttpRequest(request, answer)) {
    w.temporary = true;
    return;
  }
  const unsigned status = static_cast<unsigned>(std::max(0, answer.status));
  const std::string& contentType = answer.contentType;
  // A refusal (4xx) ends the notification; a server error (5xx) may pass,
  // and giving the message up then would lose it for a passing fault.
  if (status >= 400 && status <= 499) {
    w.answered = true;
    w.givenUp = true;
    return;
  }
  if (status < 200 || status > 299) {
    w.temporary = true;
    return;
  }
  w.answered = true;
  if (!TextStartsWithNoCase(contentType, kMmsType)) {
    WriteDebugLogF(kTag, "MMS Content Server returned invalid content type %s", contentType.c_str());
    w.givenUp = true;
    return;
  }
  const std::string_view body = answer.Body();
  RouteFetched(w, std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

void SendNotifyRespOverHttp(const Work& w, const std::string& mmsUrl) {
  const size_t slash = mmsUrl.find_first_of("/\\");
  const std::string hostPort = mmsUrl.substr(0, slash);
  const std::string path = slash == std::string::npos ? std::string() : mmsUrl.substr(slash + 1);
  std::string host = hostPort;
  long long port = 80;
  if (const size_t colon = hostPort.rfind(':'); colon != std::string::npos) {
    host = hostPort.substr(0, colon);
    port = ParseSettingNumber(hostPort.substr(colon + 1));
    if (port <= 0 || port > 65535) port = 80;
  }
  const MMSBytes pdu = BuildNotifyRespInd(w.entry.notification, w.givenUp ? kMMSStatusRejected : kMMSStatusRetrieved);
  HttpRequest request;
  request.method = "POST";
  request.version = "HTTP/1.0";
  request.url = "http://" + host + ":" + std::to_string(port) + "/" + OneLine(path);
  request.headAsGiven = true;
  request.headers = {{"Host", OneLine(hostPort)},
                     {"Content-length", std::to_string(pdu.size())},
                     {"Content-type", kMmsType},
                     {"Accept", kMmsType}};
  request.body.assign(reinterpret_cast<const char*>(pdu.data()), pdu.size());
  request.connectSeconds = 30;
  request.silenceSeconds = kCentreAnswerSeconds;
  request.acceptErrorStatus = true;
  request.followRedirects = false;
  request.traceTag = kTag;
  DebugHexDump(kTag, pdu.data(), pdu.size());
  HttpResponse answer;
  if (!SendHttpRequest(request, answer)) {
    if (answer.failure == HttpFailure::kConnect || answer.failure == HttpFailure::kRequest)
      WriteDebugLogF(kTag, "Unable to connect to %s", OneLine(hostPort).c_str());
    return;
  }
  DebugHexDump(kTag, answer.raw.data(), answer.raw.size());
}

bool RewriteFile(int fd, const std::string& text) {
  if (::ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One notification file; true when its message was fetched.
bool ProcessNotificationFile(const std::string& path, Connection& c) {
  FileClaim claim;
  if (!claim.Claim(path, O_RDWR)) return false;
  std::string text;
  {
    char buffer[8192];
    ssize_t n;
    off_t offset = 0;
    while ((n = ::pread(claim.fd(), buffer, sizeof buffer, offset)) > 0 && text.size() < kMaxNotificationFile) {
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
  }
  Work w;
  w.entry = ParseNotificationFile(text);
  const SYSTEMTIME now = Now();
  if (w.entry.retryCount > 0) {
    if (w.entry.firstAttemptTime.wYear > 2000 && MinutesBetween(w.entry.firstAttemptTime, now) > kGiveUpMinutes) {
      w.givenUp = true;
    } else if (MinutesBetween(w.entry.lastRetryTime, now) < std::min<unsigned>(w.entry.retryCount, 15)) {
      return false;
    }
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  WriteDebugLogF(kTag, "Processing %s...", name.c_str());
  bool fetched = false;
  if (!w.entry.contentLocation.empty()) {
    w.section = w.entry.modemName.empty() ? std::string() : ConnectionSectionName(w.entry.modemName);
    const OrbellApi* orbell = OrbellEntryPoints();
    if (!w.section.empty()) {
      w.target = ResolveLocalUserTarget(link_section::MMSRouting(w.section));
      if (!w.target.empty() && w.target.find('@') == std::string::npos && !VASPRouteExists(w.target)) w.target.clear();
    }
    const std::string wapGateway = orbell && !w.section.empty() ? link_section::WAPGatewayIP(w.section) : "";
    if (!w.givenUp) {
      if (!wapGateway.empty())
        FetchOverWsp(*orbell, c, w);
      else
        FetchOverHttp(w);
      fetched = w.answered && !w.temporary && !w.givenUp;
    }
    const std::string mmsUrl = w.section.empty() ? std::string() : StripScheme(link_section::MMSURL(w.section));
    // Over WSP the confirmation went through the session; over HTTP it goes
    // now, also for a notification given up for its age.
    if (wapGateway.empty() && !mmsUrl.empty() && !w.temporary && (w.answered || w.givenUp))
      SendNotifyRespOverHttp(w, mmsUrl);
  }
  if (w.temporary && !w.givenUp) {
    // Stamped as the attempt ends: an attempt as long as the retry interval
    // would otherwise be due again at once, ahead of every other notification.
    const std::string stamp = FormatTimeStamp(Now());
    if (!RewriteFile(claim.fd(), RewriteRetryLines(text, w.entry.retryCount, stamp)))
      WriteDebugLogF(kTag, "Unable to update %s", name.c_str());
    return fetched;
  }
  if (w.givenUp) {
    char message[1200];
    std::snprintf(message, sizeof message, "MMS Message could not be retrieved.  URL = %s; Modem = %s",
                  w.entry.contentLocation.c_str(), w.section.c_str());
    WriteEventLog(kAlertWarning, message);
    const std::string bad = path.substr(0, path.rfind('.')) + ".BAD";
    if (::rename(path.c_str(), bad.c_str()) != 0) WriteDebugLogF(kTag, "Unable to rename %s", name.c_str());
    return fetched;
  }
  if (claim.DeleteSpentAndRelease() != SpentFile::Deleted) WriteDebugLogF(kTag, "Unable to delete %s", name.c_str());
  return fetched;
}

// The link's notification files, one level.
std::vector<std::string> ListNotificationFiles(const std::string& dir) {
  std::vector<std::string> files;
  UniqueFd d = OpenDirectory(dir);
  if (!d) return files;
  DirectoryReader reader(d.get());
  DirectoryItem item;
  while (reader.Next(item)) {
    if (item.kind == EntryKind::File && MatchFilePattern("*.Q", item.name)) files.push_back(dir + item.name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

unsigned ScanOnce(const std::string& dir, Connection& c) {
  unsigned fetched = 0;
  for (const auto& file : ListNotificationFiles(dir)) {
    if (StopRequested.load()) break;
    if (ProcessNotificationFile(file, c)) ++fetched;
  }
  return fetched;
}

}  // namespace

void SetInboundMMSStartWaitForTests(unsigned ms) { gStartWaitMs.store(ms); }
void SetInboundMMSFetchSecondsForTests(unsigned seconds) { gFetchSeconds.store(seconds > 0 ? seconds : kFetchSeconds); }

unsigned ProcessInboundMMSQueueOnce(const std::string& link) {
  Connection c;
  const unsigned fetched = ScanOnce(GetMMSINQDirectory(link), c);
  if (const OrbellApi* orbell = OrbellEntryPoints()) {
    HangUp(*orbell, c, "");
    ReleaseModem(*orbell, c);
  }
  return fetched;
}

namespace {

// MMSINQ.LCK held for the thread's life: made when missing, then claimed, so
// that a start deleting an unheld lock between the two cannot leave two
// threads each holding a file of that name. False when another thread has it.
bool HoldLinkLock(const std::string& path, FileClaim& lock) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (lock.Claim(path)) return true;
    if (errno != ENOENT) return false;  // held by another thread (or unreadable)
    (void)CreateExclusive(path, false);  // an existing one (EEXIST) is claimed on the next round
  }
  return false;
}

// The retrieval loop of one link, for as long as lock (its MMSINQ.LCK) is held.
void RunInboundMMSForLink(const std::string& link, FileClaim& lock) {
  ThreadFrame frame(kTag);
  const std::string dir = GetMMSINQDirectory(link);
  Connection c;
  while (!StopRequested.load()) {
    if (Debug2()) WriteDebugLog(kTag, "Begin scan loop");
    const unsigned fetched = ScanOnce(dir, c);
    if (Debug2()) WriteDebugLog(kTag, "End scan loop");
    if (fetched) {
      SleepUnlessStopped(1000);
      continue;
    }
    if (const OrbellApi* orbell = OrbellEntryPoints()) {
      if (!c.modem || !orbell->ModemRequested(c.modem)) SleepUnlessStopped(10000);
      if (c.modem && orbell->ModemRequested(c.modem)) {
        HangUp(*orbell, c, " (#3)");
        ReleaseModem(*orbell, c);
      }
    } else {
      SleepUnlessStopped(2000);
    }
  }
  if (const OrbellApi* orbell = OrbellEntryPoints()) {
    if (c.modem) {
      HangUp(*orbell, c, " (#4)");
      ReleaseModem(*orbell, c);
    }
    HangUp(*orbell, c, "");
  }
  (void)lock.DeleteAndRelease();  // a lock left behind is deleted by the next start
}

}  // namespace

void ThreadProcessInboundMMSForLink(const std::string& link) {
  FileClaim lock;
  if (!HoldLinkLock(GetMMSINQDirectory(link) + "MMSINQ.LCK", lock)) return;  // another thread has the link
  RunInboundMMSForLink(link, lock);
}

void ThreadProcessInboundMMS() { ThreadProcessInboundMMSForLink(""); }

void StartInboundMMSThread(const std::string& link) {
  const std::string lockPath = GetMMSINQDirectory(link) + "MMSINQ.LCK";
  if (DeleteIfUnheld(lockPath) == DeleteResult::Held) return;
  // Taken here, before the thread exists: two starts at once then find the
  // link held, rather than each starting a thread of which one gives up.
  auto lock = std::make_shared<FileClaim>();
  if (!HoldLinkLock(lockPath, *lock)) return;
  if (!StartServiceThread([link, lock] { RunInboundMMSForLink(link, *lock); })) {
    WriteDebugLog(kTag, "Error starting thread");
    (void)lock->DeleteAndRelease();
    return;
  }
  SleepUnlessStopped(gStartWaitMs.load());
}
