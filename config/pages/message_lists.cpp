// The viewers' lists (see message_lists.h).
#include "config/pages/message_lists.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "codec/gsm_alphabet.h"
#include "platform/file_claim.h"
#include "platform/safe_open.h"
#include "shared/queue/queue_directory.h"
#include "shared/text/text_util.h"

namespace {

// Cap for a queue file's LastErrorInfo, applied in ParseSMSMessageFile through Utf8CutLength.
constexpr size_t kLastErrorInfoBytes = 199;
// Only this many bytes from the start of an MMS header file are read, so header lines past it are
// neither listed nor shown in the details dialog.
constexpr size_t kHeaderBytes = 8191;
constexpr size_t kAddressChars = 149;
constexpr size_t kSubjectChars = 499;
// The configuration program's walk removes emptied sub-directories after 5 minutes.
constexpr unsigned kEmptyDirAge = 300;

// Formats the file's creation time in local time with fixed-width, zero-padded fields, so
// comparing the texts as strings, as SortMessageEntries does, orders them by time.
std::string CreationText(const std::string& path) {
  const std::time_t t = FileCreationTime(path);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string Field(const char* text) { return std::string(text); }

// Bytes 0x80-0xFF as their UTF-8 characters.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      // Each byte of 0x80 and above becomes two bytes: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
      // 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

bool ReadMMSHeaderText(int fd, std::string& text) {
  // Sizes the buffer to the cap before reading; pread starts at offset 0 whatever the descriptor's
  // current position.
  text.assign(kHeaderBytes, '\0');
  const ssize_t n = ::pread(fd, text.data(), kHeaderBytes, 0);
  // A failed read (-1) leaves the text empty and returns false; a short file keeps only the bytes
  // read, and an empty file gives empty text and true.
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return n >= 0;
}

namespace {

// Limits the value to kAddressChars, then drops everything from a "/TYPE=" suffix in any case:
// "123/TYPE=PLMN" gives "123".
std::string CutAddress(std::string_view value) {
  value = value.substr(0, Utf8CutLength(value, kAddressChars));
  const size_t type = FindStringNoCase(value, "/TYPE=");
  return std::string(type == std::string_view::npos ? value : value.substr(0, type));
}

// The entry of one file; false when it is not listed.
bool ReadEntry(MessageListKind kind, const std::string& root, const std::string& relative, const std::string& name,
               MessageEntry& entry) {
  const std::string path = root + relative;
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  // An unopenable file returns false before any field is set, so Walk counts it but does not list
  // it.
  if (!fd) return false;
  // Field 0 is the path below the root, used later to reopen or delete the file; field 1, the bare
  // name, becomes the first shown column.
  entry.fields = {relative, name};
  if (kind == MessageListKind::kReceivedMMS) {
    std::string header;
    if (!ReadMMSHeaderText(fd.get(), header)) return false;
    std::string from, to, subject;
    // Every line of the header is checked, so a later From, To or Subject line replaces an earlier
    // one; a header that is absent leaves its field empty.
    for (size_t pos = 0; pos < header.size();) {
      size_t end = header.find('\n', pos);
      if (end == std::string::npos) end = header.size();
      std::string_view line(header.data() + pos, end - pos);
      // Strips a trailing CR so CRLF header files match like LF ones.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (TextStartsWithNoCase(line, "From:")) from = CutAddress(HeaderValue(line, 5));
      if (TextStartsWithNoCase(line, "To:")) to = CutAddress(HeaderValue(line, 3));
      if (TextStartsWithNoCase(line, "Subject:")) {
        const std::string_view v = HeaderValue(line, 8);
        subject = std::string(v.substr(0, Utf8CutLength(v, kSubjectChars)));
      }
      pos = end + 1;
    }
    // MMS fields after the two paths: sender, recipient, creation time and subject, matching the
    // five MMS columns once field 0 is dropped.
    entry.fields.insert(entry.fields.end(), {from, to, CreationText(path), subject});
    return true;
  }
  ViewerMessage message;
  if (!ParseSMSMessageFile(fd.get(), message)) return false;
  const SMSMessageRecord& r = message.record;
  if (kind == MessageListKind::kOutbound) {
    // An outbound file with no recipient is not listed, though Walk has already counted it.
    if (r.PhoneNumber[0] == '\0') return false;
    std::string status = "Queued";
    // RetryCount 3 with LastErrorInfo "busy" gives "Retry -  3 attempt(s) - busy"; %2u pads
    // one-digit counts with a space.
    if (r.RetryCount != 0) {
      char retry[64];
      std::snprintf(retry, sizeof retry, "Retry - %2u attempt(s)", static_cast<unsigned>(r.RetryCount));
      status = retry;
      if (!message.lastErrorInfo.empty()) status += " - " + message.lastErrorInfo;
    }
    entry.fields.insert(entry.fields.end(), {Field(r.SubmitUser), Field(r.PhoneNumber), CreationText(path), status});
    return true;
  }
  // Only names ending ".SMS" in any case, with something before it, show as Received; the ".IN"
  // and ".REC" files of the same folder show Queued.
  const bool received = name.size() > 4 && TextEqualsNoCase(std::string_view(name).substr(name.size() - 4), ".SMS");
  entry.fields.insert(entry.fields.end(), {Field(r.Sender), Field(r.PhoneNumber), CreationText(path),
                                           received ? "Received" : "Queued", ViewerText(r)});
  return true;
}

void Walk(MessageListKind kind, const std::string& root, const char* pattern, std::vector<MessageEntry>& entries,
          uint32_t& seen) {
  QueueWalkState walk;
  walk.emptyDirAgeSeconds = kEmptyDirAge;
  for (int found = QueueFindFirst(walk, root, pattern); found; found = QueueFindNext(walk)) {
    // Counted before the cap check, so seen covers every match while entries stops growing at
    // kMaxListedMessages.
    ++seen;
    if (entries.size() >= kMaxListedMessages) continue;
    MessageEntry entry;
    if (ReadEntry(kind, root, walk.result, walk.name, entry)) entries.push_back(std::move(entry));
  }
  QueueFindClose(walk);
}

}  // namespace

// Precondition: the line is at least nameLength long, otherwise substr throws std::out_of_range;
// each caller first checks the name as a prefix.
std::string_view HeaderValue(std::string_view line, size_t nameLength) {
  std::string_view v = line.substr(nameLength);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  return v;
}

std::string MessageListRoot(MessageListKind kind) {
  switch (kind) {
    case MessageListKind::kOutbound: return GetQSubDirectory();
    case MessageListKind::kReceivedSMS: return GetSmsInDirectory();
    case MessageListKind::kReceivedMMS: return GetMMSInDirectory();
  }
  // Reached only for a value outside the enum, giving an empty root.
  return {};
}

const char* MessageListTitle(MessageListKind kind) {
  switch (kind) {
    case MessageListKind::kOutbound: return "Outbound SMS Queue";
    case MessageListKind::kReceivedSMS: return "Received SMS Messages";
    case MessageListKind::kReceivedMMS: return "Received MMS Messages";
  }
  return "";
}

std::vector<std::string> MessageListColumns(MessageListKind kind) {
  switch (kind) {
    case MessageListKind::kOutbound: return {"ID", "Submit User", "Recipient", "Submit Time", "Status"};
    case MessageListKind::kReceivedSMS: return {"ID", "Sender", "Recipient", "Receive Time", "Status", "Text"};
    case MessageListKind::kReceivedMMS: return {"ID", "Sender", "Recipient", "Receive Time", "Subject"};
  }
  return {};
}

void ListMessages(MessageListKind kind, std::vector<MessageEntry>& entries, uint32_t& seen) {
  entries.clear();
  seen = 0;
  const std::string root = MessageListRoot(kind);
  switch (kind) {
    case MessageListKind::kOutbound: return Walk(kind, root, "*.REQ", entries, seen);
    case MessageListKind::kReceivedSMS:
      // The three patterns share one entries vector and one seen counter, so the cap applies to
      // their sum and, before any sort, .IN files come first, then .REC, then .SMS.
      for (const char* pattern : {"*.IN", "*.REC", "*.SMS"}) Walk(kind, root, pattern, entries, seen);
      return;
    case MessageListKind::kReceivedMMS: return Walk(kind, root, "*.HDR", entries, seen);
  }
}

std::string MessageListStatus(MessageListKind kind, uint32_t seen) {
  const char* prefix = kind == MessageListKind::kOutbound      ? "Outbound SMS Message Queue:  "
                       : kind == MessageListKind::kReceivedSMS ? "Received SMS Messages:  "
                                                               : "Received MMS Messages:  ";
  // Zero gives "...  Empty" for the queue and "...  None" for the others; 1 gives "1 message", 3
  // gives "3 messages".
  if (seen == 0) return std::string(prefix) + (kind == MessageListKind::kOutbound ? "Empty" : "None");
  return std::string(prefix) + std::to_string(seen) + " message" + (seen > 1 ? "s" : "");
}

bool ParseSMSMessageFile(int fd, ViewerMessage& message) {
  // Resets the output first so a failed load leaves a default message rather than a partly filled
  // one.
  message = ViewerMessage{};
  // Only the Message outcome counts; every other LoadOutcome returns false.
  if (LoadSMSMessage(fd, message.record, &message.lastErrorInfo) != LoadOutcome::Message) return false;
  message.lastErrorInfo.resize(Utf8CutLength(message.lastErrorInfo, kLastErrorInfoBytes));
  return true;
}

bool IsViewerGSM7BitDCS(uint8_t dcs) {
  // GSM 7-bit when below 0x40 with bits 2 and 3 clear (0x00, 0x10), within 0xC0–0xDF, or 0xF0 and
  // above with bit 2 clear (0xF0 matches, 0xF4 does not).
  return (dcs < 0x40 && (dcs & 0x0C) == 0) || (dcs >= 0xC0 && dcs <= 0xDF) || (dcs >= 0xF0 && (dcs & 0x04) == 0);
}

// UCS-2 when below 0x40 with bit 3 set (0x08, 0x18) or within 0xE0–0xEF; 0x04 matches neither
// test, so ViewerText returns its Data unchanged.
bool IsViewerUCS2DCS(uint8_t dcs) { return (dcs < 0x40 && (dcs & 0x08) != 0) || (dcs >= 0xE0 && dcs <= 0xEF); }

std::string ViewerText(const SMSMessageRecord& record) {
  const std::string_view data(record.Data);
  // A non-binary record already holds its text in Data.
  if (!record.Binary) return std::string(data);
  if (IsViewerGSM7BitDCS(record.DCS)) {
    // UDH is hex, two characters per octet: a 12-character UDH is 6 octets, and 6 % 7 = 6 is
    // passed to the unpacker.
    const unsigned udhOctets = static_cast<unsigned>(std::string_view(record.UDH).size() / 2);
    return Latin1ToUtf8(UnpackGSM7HexToLatin1(data, udhOctets % 7));
  }
  if (IsViewerUCS2DCS(record.DCS)) return UCS2HexToUTF8(data);
  return std::string(data);
}

void SortMessageEntries(std::vector<MessageEntry>& entries, int column) {
  // Column 0 sorts by field 0, the relative path, ascending; -4 sorts by field 4 descending.
  const size_t field = static_cast<size_t>(column < 0 ? -column : column);
  const bool descending = column < 0;
  std::stable_sort(entries.begin(), entries.end(), [&](const MessageEntry& a, const MessageEntry& b) {
    // An entry shorter than the field falls back to field 0, which ReadEntry sets on every listed
    // entry.
    const std::string& x = field < a.fields.size() ? a.fields[field] : a.fields[0];
    const std::string& y = field < b.fields.size() ? b.fields[field] : b.fields[0];
    const int c = CompareTextNoCase(x.c_str(), y.c_str());
    return descending ? c > 0 : c < 0;
  });
}
