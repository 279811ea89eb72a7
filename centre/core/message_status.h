// A stored message's status file (<store>/yyyymmdd/hh/N.INI) and the pending
// records of messages fetched through the web (<MmsSmsDataDir>/NN/NN/xxxxxx.INI).
// Every write goes through Dorvane's writer under the file's one lock and is
// published for the group flush. Used by the delivery engine, the retrieval
// web server, the report senders and the store maintenance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"

// The status file of a message path, id or file name ("yyyymmdd/hh/N",
// with ".MMS" or another extension); nothing when the text names no message.
std::optional<std::string> MessageStatusFilePath(std::string_view messagePath);

struct MessageStatus {
  std::string sender;             // stored without its "/TYPE=" suffix
  std::string subject;            // cut at 499 characters
  std::string originalMessageID;  // these three only when not empty
  std::string senderApplicID;
  std::string recipApplicID;
  bool deliveryNotification = false;
};

// Creates or updates [Message] of the status file in one rewrite. Values go
// on one line (control characters as blanks). False when the path names no
// message or the file could not be written; the caller waits on the ticket
// before it tells anyone of the message.
[[nodiscard]] bool WriteMessageStatus(std::string_view messagePath, const MessageStatus& status, FlushTicket* ticket);

// The sections the delivery engine gathers during one call, appended to the
// status file at its end in this order.
enum class StatusSection : uint8_t { kRecipientStatus, kRecipientMMSVersion, kNotifyID, kNotifyPDU, kNotifySubmitUser };

// True when the recipient (without "/TYPE=") can be a key of a status file:
// not empty, no control character or "=", not beginning with "[" or ";",
// no blanks around it. Any other address is an invalid recipient.
[[nodiscard]] bool IsStatusRecipientKey(std::string_view recipient);

class GatheredStatus {
 public:
  // Adds "<recipient without /TYPE=>=<value>" to the section; false (nothing
  // added) when the recipient cannot be a key. The value goes on one line.
  [[nodiscard]] bool Add(StatusSection section, std::string_view recipient, std::string_view value);
  bool empty() const;
  const std::vector<IniSectionLines>& sections() const { return sections_; }

 private:
  std::vector<IniSectionLines> sections_ = {{"Recipient Status", {}},
                                            {"Recipient MMS Version", {}},
                                            {"NotifyID", {}},
                                            {"NotifyPDU", {}},
                                            {"NotifySubmitUser", {}}};
  size_t last_ = SIZE_MAX;  // the section of the line added last
};

enum class AppendStatus : uint8_t { kAppended, kNothingToAppend, kNoStatusFile, kFailed };
// Appends the gathered sections to the message's status file, waiting for
// the file's lock while another writer holds it. A message without a status
// file gets none (kNoStatusFile); kFailed means the bookkeeping was not
// written and the engine's call fails.
[[nodiscard]] AppendStatus AppendMessageStatus(std::string_view messagePath, const GatheredStatus& gathered,
                                               FlushTicket* ticket);

// The version the recipient's notification was built for: "1.0" to "1.3"
// (without regard to case) give 0x90 to 0x93, a missing file or key 0x90,
// any other text defaultVersion ([PAVO] DefaultMMSVersion).
uint8_t GetRecipientMMSVersion(std::string_view messagePath, std::string_view recipient, uint8_t defaultVersion);

// The id the sender knows a message by, for an id in external form naming a
// message of this host (host compared without regard to case); empty for
// another host, a text that names no message, or none stored.
std::string GetOriginalMessageID(std::string_view messageID, std::string_view hostName);

// A pending record of a message fetched through the web.
struct MmsSmsPending {
  std::string sender, recipient;  // stored without "/TYPE="
  std::string subject;
  std::string originalMessageID;  // only when not empty
  bool deliveryNotification = false;
};
// The record's file, or nothing when the name is not a record name.
std::optional<std::string> MmsSmsPendingPath(std::string_view recordName);
// Writes the record with Status "Pending" in one rewrite; false when the
// name is not a record name or the file could not be written.
[[nodiscard]] bool WriteMmsSmsPending(std::string_view recordName, const MmsSmsPending& record, FlushTicket* ticket);
