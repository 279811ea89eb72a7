// The centre's text and binary messages for the gateway: the "MMSQ__"
// notification queues the gateway's link threads take, the request files in
// them (every segment drafted first, published together or not at all), and
// the loop-back submission of one text. Used by the delivery engine, its
// reports and the store maintenance.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"
#include "shared/queue/queue_names.h"

// <queue root>MMSQ__<user><bucket>/: the user's ":", "/" and "\" as "-", the
// bucket "###%u" of count / MaxQDirEntries once count reaches it. Created;
// without the bucket when that fails, else the queue root itself.
std::string GetMMSQDirectory(std::string_view user, uint32_t count);
// The "###" bucket GetMMSQDirectory puts a count in; 0 for the queue itself.
uint32_t MMSQBucket(uint32_t count);

// One request's lines beside its data.
struct GatewayRequestLines {
  std::string_view submittedBy;
  std::string_view phoneNumber;
  std::string_view sender;         // "" for none
  bool senderFirst = false;        // "Sender=" before "PhoneNumber="
  // The caller's "name=value" items; "MMWAPURLOnly=" and "MMWAPTemplate-"
  // items, the request's own keys and items that are no clean line are left out.
  std::span<const std::string> extraParameters;
};

// One request file's message: its data and header as hexadecimal text
// (or the text itself), and the pid, dcs and Binary lines as written.
struct GatewaySegment {
  std::string data;
  std::string udh;  // "" for none
  std::string pid, dcs;
  bool binary = false;
};

// A text as the gateway sends it: GSM up to 160 characters (CR LF kept,
// SendLongMessagesAsIs: any length) or parts of 153 packed behind their
// header; UCS-2 up to 70 or parts of 67. reference: of the parts.
std::vector<GatewaySegment> TextMessageSegments(std::string_view utf8, uint8_t reference, bool sendLongAsIs);
// A WAP push (hexadecimal text) to the WAP ports: one message up to 266
// characters (or with SendLongMessagesAsIs), else parts of 256.
std::vector<GatewaySegment> BinaryPushSegments(std::string_view pushHex, uint8_t reference, uint8_t dcs,
                                               bool sendLongAsIs);

struct QueuedRequest {
  bool ok = false;
  std::string firstPath;                    // the first (or only) file published
  std::vector<std::string> paths;           // every file published
  FlushTicket ticket = kNothingToFlush;     // covers every file of the request
};

// A request's files written but not yet seen by the gateway.
class DraftedRequest {
 public:
  bool empty() const { return files_.empty(); }
  // Every file linked into place; when one cannot be, those already placed
  // are taken back and ok is false.
  [[nodiscard]] QueuedRequest Publish();

 private:
  friend DraftedRequest DraftGatewayRequest(const std::string&, const GatewayRequestLines&,
                                            std::span<const GatewaySegment>, uint8_t);
  std::vector<PendingFile> files_;
};
// The request's files in directory: one ".req" file for one segment, else
// "SAR-" segment files named by the phone number and reference. Empty unless
// every file was written.
[[nodiscard]] DraftedRequest DraftGatewayRequest(const std::string& directory, const GatewayRequestLines& lines,
                                                 std::span<const GatewaySegment> segments, uint8_t reference);
// Drafted and published at once.
[[nodiscard]] QueuedRequest QueueGatewayRequest(const std::string& directory, const GatewayRequestLines& lines,
                                                std::span<const GatewaySegment> segments, uint8_t reference);

// The text to the gateway's HTTP interface as the loop-back account; when no
// 2xx answer comes, or the request would be too long, the text goes into the
// notification queue instead. False only when neither took it.
[[nodiscard]] bool SendTextSMS(std::string_view sender, std::string_view phoneNumber, std::string_view text);

// A text for the gateway written ahead of its caller's group flush: its
// request files are linked as "<final name>.<tag>.held", a name no queue
// reader takes, so they become durable in the flush that covers the files the
// text names. Destroyed unsent, the held files are deleted.
class HeldText {
 public:
  HeldText() = default;
  ~HeldText();
  HeldText(HeldText&& other) noexcept;
  HeldText& operator=(HeldText&& other) noexcept;
  HeldText(const HeldText&) = delete;
  HeldText& operator=(const HeldText&) = delete;
  bool valid() const { return !paths_.empty(); }

 private:
  friend HeldText HoldTextSMS(std::string_view, std::string_view, std::string_view, std::string_view, FlushTicket*);
  friend bool SendHeldTextSMS(HeldText&);
  void Drop();
  std::string sender_, phoneNumber_, text_;
  std::vector<std::string> paths_;  // the held files, in segment order
};
// The text's request files held in the notification queue; tag (letters,
// digits, "+" and "-") lets ReleaseHeldTexts decide after a stop. Invalid when
// they could not all be written. The ticket covers every held file.
[[nodiscard]] HeldText HoldTextSMS(std::string_view sender, std::string_view phoneNumber, std::string_view text,
                                   std::string_view tag, FlushTicket* ticket);
// Once the caller's flush has covered the hold: the text to the gateway's HTTP
// interface as SendTextSMS sends it (the held files then deleted), else the
// held files renamed into place. No second flush: the content is durable
// already, and a stop before the rename leaves the held files for
// ReleaseHeldTexts. False only when neither took the text.
[[nodiscard]] bool SendHeldTextSMS(HeldText& held);
// At start, before any text is held: each held file left in the notification
// queue is renamed into place when keep(tag) says that what its text names
// survived, else deleted. Returns the number put into place.
unsigned ReleaseHeldTexts(const std::function<bool(std::string_view tag)>& keep);
