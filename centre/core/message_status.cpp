// Status files and pending records (see message_status.h).
#include "centre/core/message_status.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "codec/mms_values.h"
#include "shared/mms/message_store.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kSubjectChars = 499;

IniChange Key(const char* section, const char* key, std::string_view value) {
  return IniChange{section, std::string(key), OneLine(value)};
}

const char* YesNo(bool yes) { return yes ? "Yes" : "No"; }

// Writes the changes, the file's folders made when a first try fails (the
// store's hour folder is there but for the hour's first file).
// With a ticket the rewrite may wait for the caller's flush wait, joining the
// file's other changes made before it; without one the file is synced before
// the return.
bool WriteKeys(const std::string& file, const std::vector<IniChange>& changes, FlushTicket* ticket) {
  if (IniWriteProfileStrings(file.c_str(), changes, nullptr, ticket) != 0) return true;
  // Once more only when the folder was missing: a refused change or a lock
  // held too long would fail the same way, after another wait.
  const size_t slash = file.rfind('/');
  struct stat st {};
  if (slash == std::string::npos || ::lstat(file.substr(0, slash).c_str(), &st) == 0) return false;
  return CreateDirectoryPath(file) && IniWriteProfileStrings(file.c_str(), changes, nullptr, ticket) != 0;
}

}  // namespace

std::optional<std::string> MessageStatusFilePath(std::string_view messagePath) {
  const std::optional<StorePath> path = ParseStorePath(messagePath);
  if (!path) return std::nullopt;
  return MessageFilePath(*path, ".INI");
}

bool WriteMessageStatus(std::string_view messagePath, const MessageStatus& status, FlushTicket* ticket) {
  if (ticket) *ticket = kNothingToFlush;
  const std::optional<std::string> file = MessageStatusFilePath(messagePath);
  if (!file) return false;
  std::vector<IniChange> changes = {
      Key("Message", "Sender", WithoutTypeSuffix(status.sender)),
      Key("Message", "Subject", std::string_view(status.subject).substr(0, kSubjectChars)),
      Key("Message", "DeliveryNotification", YesNo(status.deliveryNotification)),
  };
  if (!status.originalMessageID.empty()) changes.push_back(Key("Message", "OriginalMessageID", status.originalMessageID));
  if (!status.senderApplicID.empty()) changes.push_back(Key("Message", "SenderApplicID", status.senderApplicID));
  if (!status.recipApplicID.empty()) changes.push_back(Key("Message", "RecipApplicID", status.recipApplicID));
  return WriteKeys(*file, changes, ticket);
}

bool IsStatusRecipientKey(std::string_view recipient) { return IniKeyAllowed(recipient); }

bool GatheredStatus::Add(StatusSection section, std::string_view recipient, std::string_view value) {
  // A recipient's lines come together: a recipient given as the key of the
  // line before was stripped and checked already (a key holds no "/TYPE=").
  std::string_view key = recipient;
  if (last_ >= sections_.size() || sections_[last_].lines.back().first != recipient) {
    key = WithoutTypeSuffix(recipient);
    if (!IsStatusRecipientKey(key)) return false;
  }
  last_ = static_cast<size_t>(section);
  sections_[last_].lines.emplace_back(std::string(key), OneLine(value));
  return true;
}

bool GatheredStatus::empty() const {
  for (const IniSectionLines& section : sections_)
    if (!section.lines.empty()) return false;
  return true;
}

AppendStatus AppendMessageStatus(std::string_view messagePath, const GatheredStatus& gathered, FlushTicket* ticket) {
  if (ticket) *ticket = kNothingToFlush;
  if (gathered.empty()) return AppendStatus::kNothingToAppend;
  const std::optional<std::string> file = MessageStatusFilePath(messagePath);
  if (!file) return AppendStatus::kFailed;
  if (IniAppendSections(file->c_str(), gathered.sections(), ticket) == 0)
    return errno == ENOENT ? AppendStatus::kNoStatusFile : AppendStatus::kFailed;
  return AppendStatus::kAppended;
}

uint8_t GetRecipientMMSVersion(std::string_view messagePath, std::string_view recipient, uint8_t defaultVersion) {
  const std::optional<std::string> file = MessageStatusFilePath(messagePath);
  if (!file) return 0x90;
  const std::string key(WithoutTypeSuffix(recipient));
  std::string version = IniGetString(file->c_str(), "Recipient MMS Version", key.c_str(), "1.0");
  version.resize(std::min<size_t>(version.size(), 2047));
  static constexpr const char* kVersions[] = {"1.0", "1.1", "1.2", "1.3"};
  for (uint8_t i = 0; i < 4; ++i)
    if (TextEqualsNoCase(version, kVersions[i])) return static_cast<uint8_t>(0x90 + i);
  return defaultVersion;
}

std::string GetOriginalMessageID(std::string_view messageID, std::string_view hostName) {
  std::string host;
  const std::optional<StorePath> path = ParseExternalMessageID(messageID, &host);
  if (!path || !TextEqualsNoCase(host, hostName)) return {};
  std::string original = IniGetString(MessageFilePath(*path, ".INI").c_str(), "Message", "OriginalMessageID", "");
  original.resize(std::min<size_t>(original.size(), 249));
  return original;
}

std::optional<std::string> MmsSmsPendingPath(std::string_view recordName) {
  if (!IsMmsSmsRecordName(recordName)) return std::nullopt;
  if (recordName.front() == '/' || recordName.front() == '\\') recordName.remove_prefix(1);
  return GetMmsSmsDataDirectory() + std::string(recordName) + ".INI";
}

bool WriteMmsSmsPending(std::string_view recordName, const MmsSmsPending& record, FlushTicket* ticket) {
  if (ticket) *ticket = kNothingToFlush;
  const std::optional<std::string> file = MmsSmsPendingPath(recordName);
  if (!file) return false;
  std::vector<IniChange> changes = {
      Key("Message", "Sender", WithoutTypeSuffix(record.sender)),
      Key("Message", "Recipient", WithoutTypeSuffix(record.recipient)),
      Key("Message", "Status", "Pending"),
      Key("Message", "Subject", record.subject),
      Key("Message", "DeliveryNotification", YesNo(record.deliveryNotification)),
  };
  if (!record.originalMessageID.empty()) changes.push_back(Key("Message", "OriginalMessageID", record.originalMessageID));
  return WriteKeys(*file, changes, ticket);
}
