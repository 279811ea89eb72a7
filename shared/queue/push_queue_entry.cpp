// Push queue entries: the line formats and their publication.
#include "shared/queue/push_queue_entry.h"

#include <functional>

#include "shared/queue/queue_directory.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kPPGValueChars = 99;
constexpr size_t kIPNotifyValueChars = 499;

// The key passed in carries its "=", and the value is written unchanged.
void AddLine(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.append(value);
  out.append("\r\n");
}

// Calls visit(key with "=", value) for each line up to the end or the first
// empty line; blanks after "=" are skipped.
void ForEachLine(std::string_view text, const std::function<void(std::string_view, std::string_view)>& visit) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // A line ends at LF and a CR before it is removed, so both CR LF and bare LF files are read.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty line ends the entry, and anything after it is never looked at.
    if (line.empty()) return;
    const size_t equals = line.find('=');
    // Lines without "=", such as the "[WAPPUSH]" heading, are passed over.
    if (equals == std::string_view::npos) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The key is passed with its "=", and blanks before "=" stay in it, so "PhoneNumber =" matches
    // no key.
    visit(line.substr(0, equals + 1), value);
  }
}

// An invalid file passes through unchanged; a failed write abandons the file, so nothing is left
// in the queue directory.
PendingFile Drafted(PendingFile file, const std::string& text) {
  if (!file.valid()) return file;
  if (!file.Write(text)) {
    file.Abandon();
    return PendingFile();
  }
  return file;
}

// Publishing is a separate step, so a draft can wait while the writer records what it announces; a
// failed publish abandons the draft.
PendingFile Publish(PendingFile file) {
  if (file.valid() && !file.Publish()) {
    file.Abandon();
    return PendingFile();
  }
  return file;
}

}  // namespace

std::string FormatPPGQueueEntry(const PPGQueueEntry& entry) {
  std::string out = "[WAPPUSH]\r\n";
  AddLine(out, "PhoneNumber=", entry.phoneNumber);
  AddLine(out, "ContentType=", entry.contentType);
  if (!entry.xWapApplicationId.empty()) AddLine(out, "XWapApplicationId=", entry.xWapApplicationId);
  AddLine(out, "Data=", entry.data);
  return out;
}

std::optional<PPGQueueEntry> ParsePPGQueueEntry(std::string_view text) {
  PPGQueueEntry e;
  ForEachLine(text, [&](std::string_view key, std::string_view value) {
    // When a key appears more than once, the later line wins, because each match assigns again.
    if (TextEqualsNoCase(key, "PhoneNumber=")) e.phoneNumber = value.substr(0, kPPGValueChars);
    else if (TextEqualsNoCase(key, "ContentType=")) e.contentType = value.substr(0, kPPGValueChars);
    else if (TextEqualsNoCase(key, "XWapApplicationId=")) e.xWapApplicationId = value.substr(0, kPPGValueChars);
    else if (TextEqualsNoCase(key, "Data=")) e.data = value;
  });
  // An entry without a phone number is refused, whatever else it holds.
  if (e.phoneNumber.empty()) return std::nullopt;
  return e;
}

std::string FormatIPNotifyFile(const IPNotifyEntry& entry) {
  std::string out = "[IPNotify]\r\n";
  AddLine(out, "PhoneNumber=", entry.phoneNumber);
  AddLine(out, "OriginalRecipient=", entry.originalRecipient);
  AddLine(out, "PushData=", entry.pushData);
  if (!entry.messageId.empty()) AddLine(out, "MessageID=", entry.messageId);
  // With a count of 0, the two time lines are left out even when they are set, so they do not
  // survive a write and a read.
  if (entry.retryCount != 0) {
    AddLine(out, "RetryCount=", std::to_string(entry.retryCount));
    AddLine(out, "LastRetryTime=", entry.lastRetryTime);
    AddLine(out, "FirstAttemptTime=", entry.firstAttemptTime);
  }
  return out;
}

std::optional<IPNotifyEntry> ParseIPNotifyFile(std::string_view text) {
  IPNotifyEntry e;
  ForEachLine(text, [&](std::string_view key, std::string_view value) {
    const std::string_view cut = value.substr(0, kIPNotifyValueChars);
    if (TextEqualsNoCase(key, "PhoneNumber=")) e.phoneNumber = cut;
    else if (TextEqualsNoCase(key, "OriginalRecipient=")) e.originalRecipient = cut;
    else if (TextEqualsNoCase(key, "PushData=")) e.pushData = value;
    else if (TextEqualsNoCase(key, "MessageID=")) e.messageId = cut;
    else if (TextEqualsNoCase(key, "RetryCount=")) e.retryCount = ParseLeadingDecimal(value);
    else if (TextEqualsNoCase(key, "LastRetryTime=")) e.lastRetryTime = cut;
    else if (TextEqualsNoCase(key, "FirstAttemptTime=")) e.firstAttemptTime = cut;
  });
  if (e.phoneNumber.empty()) return std::nullopt;
  return e;
}

PendingFile DraftPPGEntry(const PPGQueueEntry& entry) {
  // The PPG entry is created by CreateQueueFile with the "req" prefix, while the IP notification
  // below uses CreateUniqueFile with "ipn".
  return Drafted(CreateQueueFile(GetPPGQueueDirectory(), "req"), FormatPPGQueueEntry(entry));
}

PendingFile DraftIPNotifyFile(const IPNotifyEntry& entry) {
  return Drafted(CreateUniqueFile(GetIPNotifyDirectory(), "ipn"), FormatIPNotifyFile(entry));
}

// Drafting comes first, so a draft that could not be written is never published.
PendingFile QueuePPGEntry(const PPGQueueEntry& entry) { return Publish(DraftPPGEntry(entry)); }

PendingFile QueueIPNotifyFile(const IPNotifyEntry& entry) { return Publish(DraftIPNotifyFile(entry)); }
