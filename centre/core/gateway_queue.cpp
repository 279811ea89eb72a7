// The centre's messages for the gateway (see gateway_queue.h).
#include "centre/core/gateway_queue.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "centre/core/centre_http_client.h"
#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/sms_segments.h"
#include "codec/udh.h"
#include "codec/ucs2.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/encoding/unicode_check.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/http/wap_push_sender.h"
#include "shared/mms/wap_push_headers.h"
#include "shared/queue/directory_entries.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// Names every log line of this file; CleanExtraItem and the held-file code use the other limits
// below.
constexpr const char* kSendTag = "SendTextSMS";
constexpr const char* kSubmitUser = "localsystem-pavo";
constexpr const char* kLoopbackSubmitter = "LocalSystem";
constexpr size_t kMaxURL = 4096;
constexpr int kGatewaySeconds = 120;
// Cap on the GSM form of a text. TextMessageSegments cuts a longer text down to this before it
// chooses between one segment and a split.
constexpr size_t kMaxGSMChars = 4095;

// The keys a request writes itself: an extra item of the same name would
// give the message a second recipient, sender or body.
constexpr std::string_view kOwnKeys[] = {"PhoneNumber", "Sender", "Data", "UDH",       "pid",
                                         "dcs",         "Binary", "SubmittedBy", "SubmitUser"};

// An item that can stand as one line of its own, split at its "=".
bool CleanExtraItem(std::string_view item, std::string_view& name, std::string_view& value) {
  // For "Priority=1" this gives name "Priority" and value "1". "=x" is refused because its name
  // would be empty.
  const size_t eq = item.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  name = item.substr(0, eq);
  value = item.substr(eq + 1);
  // A name opening with '[' is refused outright.
  if (name.front() == '[') return false;
  // A name may hold no space or control character. A value may hold spaces but not other control
  // characters. Either kind could break the one-item-per-line layout.
  for (char c : name)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  // Both prefixes are checked on the whole item, so any name that merely starts with
  // "MMWAPTemplate-" is dropped.
  if (TextStartsWithNoCase(item, "MMWAPURLOnly=") || TextStartsWithNoCase(item, "MMWAPTemplate-")) return false;
  for (std::string_view own : kOwnKeys)
    if (TextEqualsNoCase(name, own)) return false;
  // A value longer than the writer's extra limit is dropped, not cut.
  return value.size() <= SMSMessageWriter::kMaxExtraValue;
}

// The key order is fixed, and only senderFirst moves Sender ahead of PhoneNumber. Extra items come
// last, and each that CleanExtraItem refuses is silently dropped. A writer failure yields an empty
// string, which DraftGatewayRequest treats as a failed draft.
std::string RequestText(const GatewayRequestLines& lines, const GatewaySegment& segment) {
  SMSMessageWriter w;
  if (!lines.submittedBy.empty()) w.Add(QueueKey::SubmittedBy, lines.submittedBy);
  w.Add(QueueKey::SubmitUser, kSubmitUser);
  if (lines.senderFirst && !lines.sender.empty()) w.Add(QueueKey::Sender, lines.sender);
  w.Add(QueueKey::PhoneNumber, lines.phoneNumber);
  if (!lines.senderFirst && !lines.sender.empty()) w.Add(QueueKey::Sender, lines.sender);
  w.Add(QueueKey::Data, segment.data);
  if (!segment.udh.empty()) w.Add(QueueKey::UDH, segment.udh);
  w.Add(QueueKey::Pid, segment.pid);
  w.Add(QueueKey::Dcs, segment.dcs);
  w.Add(QueueKey::Binary, segment.binary ? "1" : "0");
  for (const std::string& item : lines.extraParameters) {
    std::string_view name, value;
    if (CleanExtraItem(item, name, value)) w.AddExtra(name, value);
  }
  return w.ok() ? w.text() : std::string();
}

std::string GatewayURL(std::string_view sender, std::string_view phoneNumber, std::string_view text) {
  std::string host = tarsk::IPAddress();
  if (host.empty()) host = "127.0.0.1";
  unsigned port = tarsk::WebPort().port;
  if (port == 0) port = 8800;
  std::string url = "http://localsystem:" + URLEncoded(LoopbackSecret()) + "@" + host + ":" + std::to_string(port) +
                    "/?PhoneNumber=" + URLEncoded(phoneNumber) + "&Text=" + URLEncoded(text);
  if (!sender.empty()) url += "&Sender=" + URLEncoded(sender);
  return url;
}

}  // namespace

// With maxQDirEntries 1000, a count of 2500 gives bucket 2 and a count of 999 gives 0. A maximum
// of 0 always gives 0.
uint32_t MMSQBucket(uint32_t count) {
  const uint32_t max = TarskStartSettings().maxQDirEntries;
  return max != 0 && count >= max ? count / max : 0;
}

std::string GetMMSQDirectory(std::string_view user, uint32_t count) {
  const std::string name = std::string(kNotificationQueuePrefix) + std::string(user);
  // Bucket 0 means the plain queue name. When the bucketed lookup returns the same as the bare
  // GetQSubDirectory(), the plain name is used instead.
  if (const uint32_t bucket = MMSQBucket(count); bucket != 0) {
    const std::string bucketed = GetQSubDirectory(name + "###" + std::to_string(bucket));
    if (bucketed != GetQSubDirectory()) return bucketed;
  }
  return GetQSubDirectory(name);
}

std::vector<GatewaySegment> TextMessageSegments(std::string_view utf8, uint8_t reference, bool sendLongAsIs) {
  std::vector<GatewaySegment> out;
  std::string gsm;
  // Text outside the centre's GSM alphabet goes as UCS-2 hex with dcs "08". It is one segment when
  // it fits kUCS2Single values, otherwise a concatenated split under the given reference.
  if (UTF8StringRequiresUnicodeEncoding(utf8, kCentreGSM, gsm)) {
    const std::u16string values = UTF8ToUCS2(utf8, utf8.size() + 1);
    if (values.size() <= sms_segments::kUCS2Single) {
      out.push_back({UCS2Hex(values), "", "0", "08", true});
      return out;
    }
    for (sms_segments::Part& p : sms_segments::SplitUCS2(values, reference))
      out.push_back({std::move(p.dataHex), std::move(p.udhHex), "0", "08", true});
    return out;
  }
  // The text came back whole from the GSM alphabet: uncut, it is its own text form.
  const bool cut = gsm.size() > kMaxGSMChars;
  // If the last kept character is the GSM escape 0x1B, it is dropped as well, so no escape is left
  // without the character it introduces. The result is then 4094 characters.
  if (cut) gsm.resize(kMaxGSMChars - (gsm[kMaxGSMChars - 1] == '\x1B' ? 1 : 0));
  // A single segment keeps the readable UTF-8 text with binary "0", re-made from the cut GSM text
  // when it was cut. A longer text is split into hex parts with concatenation headers and binary
  // "1".
  if (sendLongAsIs || gsm.size() <= sms_segments::kGSMSingle) {
    out.push_back({cut ? GSMToUTF8(gsm, kCentreGSM) : std::string(utf8), "", "0", "0", false});
    return out;
  }
  for (sms_segments::Part& p : sms_segments::SplitGSMText(gsm, reference, false))
    out.push_back({std::move(p.dataHex), std::move(p.udhHex), "0", "0", true});
  return out;
}

std::vector<GatewaySegment> BinaryPushSegments(std::string_view pushHex, uint8_t reference, uint8_t dcs,
                                               bool sendLongAsIs) {
  // The one-byte dcs becomes two hex digits, for example 0x04 becomes "04". Every segment carries
  // the WAP Push port item in its UDH.
  const std::string dcsText = UpperHex(std::span<const uint8_t>(&dcs, 1));
  const udh::Item ports = udh::PortsItem(kWAPPushPort, kWAPPushSourcePort);
  std::vector<GatewaySegment> out;
  // WAPPushSegmentCount decides from the hex length, and sendLongAsIs can keep a long push in one
  // segment.
  if (WAPPushSegmentCount(pushHex.size(), sendLongAsIs) == 1) {
    out.push_back({std::string(pushHex), udh::BuildHex({ports}), "00", dcsText, true});
  } else {
    for (sms_segments::Part& p : sms_segments::SplitBinaryBehind(pushHex, reference, {ports}, kWAPPushSegmentChars))
      out.push_back({std::move(p.dataHex), std::move(p.udhHex), "00", dcsText, true});
  }
  return out;
}

DraftedRequest DraftGatewayRequest(const std::string& directory, const GatewayRequestLines& lines,
                                   std::span<const GatewaySegment> segments, uint8_t reference) {
  DraftedRequest drafted;
  // k counts from 1 because the SAR file name carries the part's position out of the total.
  for (size_t k = 1; k <= segments.size(); ++k) {
    const std::string text = RequestText(lines, segments[k - 1]);
    PendingFile file = segments.size() == 1
                           ? CreateUniqueFile(directory, "req")
                           : CreatePavoSARRequestFile(directory, lines.phoneNumber, reference,
                                                      static_cast<unsigned>(segments.size()), static_cast<unsigned>(k));
    // The first failure abandons the whole draft and returns an empty DraftedRequest. Files
    // drafted so far are not published.
    if (text.empty() || !file.valid() || !file.Write(text)) {
      WriteDebugLogF(kSendTag, "No request file could be written in %s", directory.c_str());
      return {};  // the drafts go unpublished
    }
    drafted.files_.push_back(std::move(file));
  }
  return drafted;
}

QueuedRequest DraftedRequest::Publish() {
  QueuedRequest result;
  for (size_t i = 0; i < files_.size(); ++i) {
    // Parts are published in order. When one fails, the parts already published are unlinked, so
    // the result never leaves part of a message queued.
    if (!files_[i].Publish()) {
      // Half a message would never join: the parts already out are taken back.
      for (size_t j = 0; j < i; ++j) (void)::unlink(files_[j].path().c_str());
      files_.clear();
      return result;
    }
    // The ticket ends as the last published file's ticket.
    result.ticket = files_[i].ticket();
    result.paths.push_back(files_[i].path());
  }
  // An empty draft, including one that failed or was already published, reports ok false. Clearing
  // files_ makes a second Publish do the same.
  if (files_.empty()) return result;
  result.ok = true;
  result.firstPath = files_.front().path();
  files_.clear();
  return result;
}

QueuedRequest QueueGatewayRequest(const std::string& directory, const GatewayRequestLines& lines,
                                  std::span<const GatewaySegment> segments, uint8_t reference) {
  return DraftGatewayRequest(directory, lines, segments, reference).Publish();
}

namespace {

// The text through the gateway's HTTP interface; false when no 2xx answer came.
bool SentOverHttp(std::string_view sender, std::string_view phoneNumber, std::string_view text) {
  HttpRequest request;
  {
    // One look at each settings file for the address, none during the exchange.
    IniReadBatch settings;
    // The IniReadBatch lives only in this block, so the settings are read in one batch while the
    // URL is built and not during the exchange.
    request = centre::Request(GatewayURL(sender, phoneNumber, text), kGatewaySeconds);
  }
  // A URL longer than kMaxURL is not sent and not logged. The caller then queues the text instead.
  if (request.url.size() <= kMaxURL) {
    request.followRedirects = false;
    request.traceTag = kSendTag;
    HttpResponse answer;
    if (SendHttpRequest(request, answer)) return true;
    WriteDebugLog(kSendTag, "Internal Error - Unable to connect to SMS Gateway to send message");
  }
  return false;
}

// The lines of a text queued in place of the HTTP submission.
GatewayRequestLines QueuedTextLines(std::string_view sender, std::string_view phoneNumber) {
  GatewayRequestLines lines;
  // Queued texts are credited to the loopback submitter, with Sender written before PhoneNumber.
  lines.submittedBy = kLoopbackSubmitter;
  lines.phoneNumber = phoneNumber;
  lines.sender = sender;
  lines.senderFirst = true;
  return lines;
}

constexpr std::string_view kHeldExtension = ".held";
constexpr size_t kHeldTagChars = 32;

bool HeldTagAllowed(std::string_view tag) {
  // A tag is 1 to 32 letters, digits, '+' or '-'. It can hold no dot, which lets SplitHeldName
  // find it with the last '.'.
  if (tag.empty() || tag.size() > kHeldTagChars) return false;
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-'))
      return false;
  return true;
}

// "<final name>.<tag>.held" split into the final name and the tag.
bool SplitHeldName(std::string_view name, std::string_view& finalName, std::string_view& tag) {
  // "X.req.t1.held" gives finalName "X.req" and tag "t1". A name whose final part does not end in
  // ".req" is not taken as held.
  if (name.size() <= kHeldExtension.size() || !name.ends_with(kHeldExtension)) return false;
  name.remove_suffix(kHeldExtension.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  finalName = name.substr(0, dot);
  tag = name.substr(dot + 1);
  return HeldTagAllowed(tag) && finalName.ends_with(".req");
}

// A held file renamed to its final name, never replacing a file: a single
// request named by an id takes a fresh id when its name is taken. The final
// path in placed.
bool PutHeldInPlace(const std::string& held, std::string finalPath, std::string& placed) {
  const size_t slash = finalPath.rfind('/');
  const std::string directory = finalPath.substr(0, slash + 1);
  // Only the file-name part is tested for the "SAR-" prefix.
  const bool segment = finalPath.compare(slash + 1, 4, "SAR-") == 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // RENAME_NOREPLACE makes the rename fail with EEXIST rather than overwrite a queued request.
    if (::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) == 0) {
      placed = std::move(finalPath);
      return true;
    }
    // A segment's name encodes its place in the concatenated message, so a clash ends the attempt.
    // A single request retries under a new unique id, up to 1000 times.
    if (errno != EEXIST || segment) return false;
    finalPath = QueueFileName(directory, "", NextUniqueID(), "req");
  }
  return false;
}

}  // namespace

bool SendTextSMS(std::string_view sender, std::string_view phoneNumber, std::string_view text) {
  if (SentOverHttp(sender, phoneNumber, text)) return true;
  // Queued instead, so the text is not lost while the gateway's web port is down.
  const uint8_t reference = NextConcatReference();
  const std::vector<GatewaySegment> segments =
      TextMessageSegments(text, reference, TarskStartSettings().sendLongMessagesAsIs);
  const QueuedRequest queued =
      QueueGatewayRequest(GetMMSQDirectory({}, 0), QueuedTextLines(sender, phoneNumber), segments, reference);
  // Success is reported only once the files are flushed, as the ticket requires.
  if (!queued.ok || !WaitForFlush(queued.ticket)) {
    WriteDebugLog(kSendTag, "The text message could not be queued for the gateway");
    return false;
  }
  return true;
}

// Destroying a HeldText that was neither sent nor moved from deletes its held files.
HeldText::~HeldText() { Drop(); }

HeldText::HeldText(HeldText&& other) noexcept
    : sender_(std::move(other.sender_)),
      phoneNumber_(std::move(other.phoneNumber_)),
      text_(std::move(other.text_)),
      paths_(std::exchange(other.paths_, {})) {}

HeldText& HeldText::operator=(HeldText&& other) noexcept {
  if (this != &other) {
    // This object's own held files are deleted before it takes over the other's.
    Drop();
    sender_ = std::move(other.sender_);
    phoneNumber_ = std::move(other.phoneNumber_);
    text_ = std::move(other.text_);
    paths_ = std::exchange(other.paths_, {});
  }
  return *this;
}

void HeldText::Drop() {
  for (const std::string& path : paths_) (void)::unlink(path.c_str());
  paths_.clear();
}

HeldText HoldTextSMS(std::string_view sender, std::string_view phoneNumber, std::string_view text,
                     std::string_view tag, FlushTicket* ticket) {
  HeldText held;
  held.sender_ = std::string(sender);
  held.phoneNumber_ = std::string(phoneNumber);
  held.text_ = std::string(text);
  // A refused tag still returns a HeldText with the message fields set but no held files.
  if (!HeldTagAllowed(tag)) return held;
  const uint8_t reference = NextConcatReference();
  const std::vector<GatewaySegment> segments =
      TextMessageSegments(text, reference, TarskStartSettings().sendLongMessagesAsIs);
  const GatewayRequestLines lines = QueuedTextLines(sender, phoneNumber);
  const std::string directory = GetMMSQDirectory({}, 0);
  std::string suffix = ".";
  // Each file is written under its final name plus ".<tag>.held". SendHeldTextSMS and
  // ReleaseHeldTexts recover the final name from that suffix.
  suffix.append(tag).append(kHeldExtension);
  FlushTicket covered = kNothingToFlush;
  for (size_t k = 1; k <= segments.size(); ++k) {
    const std::string finalPath =
        segments.size() == 1 ? QueueFileName(directory, "", NextUniqueID(), "req")
                             : SARSegmentFileName(directory, "", phoneNumber, reference, static_cast<unsigned>(segments.size()),
                                                  static_cast<unsigned>(k), "req");
    const std::string request = RequestText(lines, segments[k - 1]);
    PendingFile file = CreateNamedFile(finalPath + suffix);
    // A failing part deletes the parts already held, and the HeldText comes back with no files.
    if (request.empty() || !file.valid() || !file.Write(request) || !file.Publish()) {
      WriteDebugLogF(kSendTag, "No request file could be written in %s", directory.c_str());
      held.Drop();
      return held;
    }
    held.paths_.push_back(file.path());
    // The largest ticket covers every part. It is written to *ticket only when all parts were
    // held.
    covered = std::max(covered, file.ticket());
  }
  if (ticket) *ticket = covered;
  return held;
}

bool SendHeldTextSMS(HeldText& held) {
  if (!held.valid()) return false;
  // A text delivered over HTTP no longer needs its queued copies, so they are deleted.
  if (SentOverHttp(held.sender_, held.phoneNumber_, held.text_)) {
    held.Drop();
    return true;
  }
  std::vector<std::string> placed;
  for (const std::string& path : held.paths_) {
    std::string_view finalName, tag;
    const size_t slash = path.rfind('/');
    std::string finalPath;
    if (!SplitHeldName(std::string_view(path).substr(slash + 1), finalName, tag) ||
        !PutHeldInPlace(path, path.substr(0, slash + 1) + std::string(finalName), finalPath)) {
      // Half a message would never join: the parts already out are taken back.
      for (const std::string& out : placed) (void)::unlink(out.c_str());
      held.Drop();
      WriteDebugLog(kSendTag, "The text message could not be queued for the gateway");
      return false;
    }
    placed.push_back(std::move(finalPath));
  }
  // The files now sit under their final names, so clearing the list keeps Drop and the destructor
  // from acting on them.
  held.paths_.clear();
  return true;
}

unsigned ReleaseHeldTexts(const std::function<bool(std::string_view tag)>& keep) {
  // Looked at, not made: without the folder nothing was held.
  const std::string directory = GetQSubDirectory() + std::string(kNotificationQueuePrefix) + "/";
  unsigned released = 0;
  // Only regular files that parse as held names are touched.
  for (const DirectoryEntry& e : ListDirectory(directory, nullptr, false)) {
    std::string_view finalName, tag;
    if (!e.isRegularFile || !SplitHeldName(e.name, finalName, tag)) continue;
    const std::string held = directory + e.name;
    std::string placed;
    // A kept tag whose file cannot be placed, such as a segment whose name is taken, is deleted
    // like an unkept one. Only successful placements are counted.
    if (keep(tag) && PutHeldInPlace(held, directory + std::string(finalName), placed)) {
      ++released;
      continue;
    }
    WriteDebugLogF(kSendTag, "Deleting %s", held.c_str());
    (void)::unlink(held.c_str());
  }
  return released;
}
