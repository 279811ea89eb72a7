// 2-way commands: a received message that no local account takes may start
// a program, an HTTP(S) request or a mail, chosen by its first word from
// [TARSK] ReceiveSMSCommand1, 2, ...; what the command answers can go back
// to the sender as a reply. Run by the inbound SMS threads and the receipts
// thread on each message they route nowhere else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outside/halvec/halvec.h"
#include "platform/file_publish.h"
#include "platform/unique_fd.h"
#include "shared/queue/queue_file.h"

// The one HTTP connection an inbound thread keeps open to the host of its
// last command URL.
class TwoWayConnection {
 public:
  TwoWayConnection() = default;
  ~TwoWayConnection() { Close(); }
  TwoWayConnection(const TwoWayConnection&) = delete;
  TwoWayConnection& operator=(const TwoWayConnection&) = delete;

  void Close();
  // Closes it when the peer has closed it (after each pass of a thread).
  void CloseIfDead();
  bool open() const { return socket_.valid(); }

  UniqueFd socket_;
  HalvecSession session_ = nullptr;
  std::string base_;  // scheme and host it is open to
};

// What a command needs of the message it runs for.
struct TwoWayMessage {
  std::string_view sender, recipient;
  std::string text;  // UTF-8, or hex when binary
  std::string_view udh;
  uint8_t dcs = 0, pid = 0;
  bool binary = false;
  std::string_view messageId;  // the inbound file's name
  std::string_view smppOptions, serviceType, receivedSMSC, route, receiptMessageId;
  std::string_view date, time;  // of the inbound file's last write
  std::string copiedOptions;    // SMPP options to copy into a reply
};
TwoWayMessage TwoWayMessageOf(const SMSMessageRecord& record);

enum class CommandKind { Url, Mail, Program };

struct ChosenCommand {
  CommandKind kind = CommandKind::Program;
  std::string command;            // expanded (for a program: as configured)
  std::vector<std::string> argv;  // a program's arguments, each expanded on its own
  bool reply = false;
  std::string mailBody;           // "mailto:@@SMSPREFIX@@": the text after the address
};

// Chooses the row for the message and expands its fields. False when no row
// (or, for a binary message, no row naming "@@Binary@@") was chosen.
[[nodiscard]] bool GetProgramToExecute(const TwoWayMessage& message, ChosenCommand& chosen);

enum class TwoWayOutcome {
  Ran,          // the command ran (with or without a reply)
  NoCommand,    // no row chosen: the message is kept as ".SMS"
  ErrorAnswer,  // the URL answered with a status other than 2xx: kept as ".BAD"
  RetryLater,   // the URL could not be fetched, or a file could not be made
};

struct TwoWaySettings {
  std::string proxy;        // [TARSK] 2WayProxy
  bool replySameServer = false;
};
TwoWaySettings ReadTwoWaySettings();

// Runs the command for the message. Files published on the way (replies,
// mails) add their tickets to published.
[[nodiscard]] TwoWayOutcome ExecuteTwoWayCommand(const TwoWayMessage& message, const TwoWaySettings& settings,
                                                 TwoWayConnection& connection, std::vector<FlushTicket>& published);

// The items of the message's SMPP options named by [TARSK]
// 2WayReplyCopySMPPOptions, joined by ";".
std::string CopyReplyOptions(std::string_view smppOptions);

// Binary GSM 7-bit or UCS-2 data as UTF-8 text (Binary cleared); other data
// stays as it is.
void BinaryDataToText(SMSMessageRecord& record);

// Tests: the wait for a command program (300 seconds).
void SetTwoWayProgramTimeoutForTests(unsigned seconds);
