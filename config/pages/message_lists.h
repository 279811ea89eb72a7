// The lists of the queue and inbox viewers: the outbound queue, the received
// text messages and the received multimedia messages, each read from its
// folder into entries (the file relative to the root and the column texts),
// and the reading of one message file. Used by message_viewer.cpp and the
// viewer benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/queue/queue_file.h"

enum class MessageListKind { kOutbound, kReceivedSMS, kReceivedMMS };

// One listed file: field 0 the path relative to the root, then the columns.
struct MessageEntry {
  std::vector<std::string> fields;
};

// The list's root folder, its title, its status prefix and its columns.
std::string MessageListRoot(MessageListKind kind);
const char* MessageListTitle(MessageListKind kind);
std::vector<std::string> MessageListColumns(MessageListKind kind);

constexpr size_t kMaxListedMessages = 100000;

// Every matching file is counted in seen; at most kMaxListedMessages are
// listed, in the order the walk finds them. Files that cannot be read, and
// outbound ones without a recipient, are counted but not listed.
void ListMessages(MessageListKind kind, std::vector<MessageEntry>& entries, uint32_t& seen);

// "Outbound SMS Message Queue:  3 messages", "... Empty" / "None".
std::string MessageListStatus(MessageListKind kind, uint32_t seen);

// A message file's fields as the viewer shows them: the queue file read as
// the gateway reads it, LastErrorInfo of its retry section cut at 199 bytes.
struct ViewerMessage {
  SMSMessageRecord record{};
  std::string lastErrorInfo;
};
// False when the file holds no message section or cannot be read.
[[nodiscard]] bool ParseSMSMessageFile(int fd, ViewerMessage& message);

// The configuration program's readings of a data coding scheme.
bool IsViewerGSM7BitDCS(uint8_t dcs);
bool IsViewerUCS2DCS(uint8_t dcs);
// A received message's text: the Data value, a binary GSM 7-bit or UCS-2
// payload made readable (as UTF-8).
std::string ViewerText(const SMSMessageRecord& record);

// The first 8,191 bytes of a multimedia message's header file.
[[nodiscard]] bool ReadMMSHeaderText(int fd, std::string& text);
// The value after a header line's name and the white space after it.
std::string_view HeaderValue(std::string_view line, size_t nameLength);

// Sorts by field column (1-based) without regard to case; descending when
// the column is negative. Stable: equal entries keep their order.
void SortMessageEntries(std::vector<MessageEntry>& entries, int column);
