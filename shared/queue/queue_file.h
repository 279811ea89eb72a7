// The queue message file: every message lives in one between every step, and
// the gateway, the multimedia centre and the configuration program all read
// and write it. This module alone parses and builds the format.
//
// Format (8-bit text, no byte-order mark, lines written with CR LF):
//   [SMS]            or [SMS-IN] for a received message; first line written
//   Key=value        keys matched case-insensitively at the very start of a
//                    line ("=" included, so no blank before it); the value is
//                    the rest of the line, blanks kept; unknown keys ignored
//   [ErrorDetail]    optional retry state, always kept last by the writers:
//   RetryCount=n     LastRetryTime=yyyymmddhhmmss  FirstAttemptTime=...
//                    LastErrorInfo=text
// A reader takes CR, LF or both as a line end and skips characters up to 0x20
// before a line. Sections are recognised only at the start of a line.
// Values are escaped: CR as "\r", LF as "\n", a backslash as "\\", so that no
// value can start a line of its own; any other backslash stands for itself.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shared/frame/system_time.h"
#include "shared/text/text_util.h"

// ---- Message flags ------------------------------------------------------------
// The same bit values are used by the record, the files, the SMPP library's
// receive callbacks and its submit operations.
using MessageFlags = uint32_t;
constexpr MessageFlags kMsgReplyRequested = 0x01;
constexpr MessageFlags kMsgReceiptRequested = 0x02;
constexpr MessageFlags kMsgIsReceipt = 0x04;
constexpr MessageFlags kMsgReceiptDelivered = 0x08;
constexpr MessageFlags kMsgReceiptInTransit = 0x10;
constexpr MessageFlags kMsgReceiptFailed = 0x20;
constexpr MessageFlags kMsgNonDelReceiptRequested = 0x40;

// ---- The record -----------------------------------------------------------------
// One message in memory: a plain fixed-size record, zero-filled before it is
// loaded; text fields are NUL-terminated and cut to their size less one.
struct SMSMessageRecord {
  char PhoneNumber[150];
  char Sender[150];
  char Data[8192];
  char UDH[500];
  char SubmittedBy[500];
  char SubmitUser[250];
  char ServiceType[100];
  char RouteToLocalUser[100];
  char SMPPOptions[500];
  char SMSCRoute[100];
  char ModemName[150];
  char ModemRouteName[150];
  char ReceivedSMSC[50];
  char Validity[50];
  char BillingInfo[50];
  uint8_t PID;
  uint8_t DCS;
  int32_t Binary;
  int32_t RetryCount;
  MessageFlags Flags;
  SYSTEMTIME LastRetryTime;     // all zero when the file has none
  SYSTEMTIME FirstAttemptTime;  // all zero when the file has none
  char ReceiptMessageId[150];
};

// ---- The keys of the message section ------------------------------------------------------
// One row per key: the name writers give it, the key as written, how a reader
// takes its value, the record field it fills (a text field's size less one
// bounds its value) and, for a flag, its bits. FormatSMSMessage writes the
// rows in this order, ReceiptMessageId with the flags. Nothing outside this
// module writes a key's text: a writer names the row.
#define SMS_MESSAGE_KEYS(X)                                                                       \
  X(PhoneNumber, "PhoneNumber", Text, PhoneNumber, 0)                                             \
  X(Sender, "Sender", Text, Sender, 0)                                                            \
  X(Data, "Data", Text, Data, 0)                                                                  \
  X(UDH, "UDH", Text, UDH, 0)                                                                     \
  X(Pid, "pid", Hex8, PID, 0)                                                                     \
  X(Dcs, "dcs", Hex8, DCS, 0)                                                                     \
  X(Binary, "Binary", Binary, Binary, 0)                                                          \
  X(SubmittedBy, "SubmittedBy", Text, SubmittedBy, 0)                                             \
  X(SubmitUser, "SubmitUser", Text, SubmitUser, 0)                                                \
  X(ServiceType, "ServiceType", Text, ServiceType, 0)                                             \
  X(RouteToLocalUser, "RouteToLocalUser", Text, RouteToLocalUser, 0)                              \
  X(SMPPOptions, "SMPPOptions", Text, SMPPOptions, 0)                                             \
  X(SMSCRoute, "SMSCRoute", Text, SMSCRoute, 0)                                                   \
  X(ModemName, "ModemName", Modem, ModemName, 0)                                                  \
  X(ReceivedSMSC, "ReceivedSMSC", Text, ReceivedSMSC, 0)                                          \
  X(Validity, "Validity", Text, Validity, 0)                                                      \
  X(BillingInfo, "BillingInfo", Text, BillingInfo, 0)                                             \
  X(ReplyRequested, "ReplyRequested", Flag, Flags, kMsgReplyRequested)                            \
  X(ReceiptRequested, "ReceiptRequested", Flag, Flags, kMsgReceiptRequested)                      \
  X(NonDelReceiptRequested, "NonDelReceiptRequested", Flag, Flags, kMsgNonDelReceiptRequested)    \
  X(ReceiptIntransit, "ReceiptIntransit", Flag, Flags, kMsgIsReceipt | kMsgReceiptInTransit)      \
  X(ReceiptFailed, "ReceiptFailed", Flag, Flags, kMsgIsReceipt | kMsgReceiptFailed)               \
  X(ReceiptDelivered, "ReceiptDelivered", Flag, Flags, kMsgIsReceipt | kMsgReceiptDelivered)      \
  X(ReceiptMessageId, "ReceiptMessageId", Text, ReceiptMessageId, 0)

// Spellings of a key some writers have always used, kept so that their files
// stay as they were: "ReceiptMessageID" of the web kinds, "DCS" of a received
// WAP push datagram. A reader takes keys in any case: each reads as its row.
#define SMS_MESSAGE_KEY_SPELLINGS(X)                                                              \
  X(ReceiptMessageIdAsSubmitted, "ReceiptMessageID", Text, ReceiptMessageId, 0)                   \
  X(DcsOfDatagram, "DCS", Hex8, DCS, 0)

enum class QueueKey : uint8_t {
#define SMS_MESSAGE_KEY_ENUM(name, key, kind, field, flags) name,
  SMS_MESSAGE_KEYS(SMS_MESSAGE_KEY_ENUM) SMS_MESSAGE_KEY_SPELLINGS(SMS_MESSAGE_KEY_ENUM)
#undef SMS_MESSAGE_KEY_ENUM
};

// The value cut on a character boundary to what the key's field holds, as
// every reader cuts it (unchanged for a key without a text field).
std::string_view FitQueueValue(QueueKey key, std::string_view value);

// ---- One message's fields as views ----------------------------------------------------------
// The fields of one message in the callers' own texts (read only while they
// live): what a received message carries (InboundSMS), what an accounting
// request describes (DescribeMessage), what a record holds (ViewOf).
struct MessageView {
  std::string_view link{};              // ModemName: the link that received it or is to send it
  std::string_view sender{};            // Sender
  std::string_view recipient{};         // PhoneNumber
  std::string_view udh{};               // UDH, hexadecimal
  std::string_view data{};              // Data: UTF-8 text, or hexadecimal when binary
  uint8_t pid = 0;
  uint8_t dcs = 0;
  MessageFlags flags = 0;
  bool binary = false;
  std::string_view receiptMessageId{};  // the message a receipt reports on
  std::string_view submitUser{};        // SubmitUser: the account
  std::string_view submittedBy{};       // SubmittedBy: the client's address
  std::string_view smscRoute{};         // SMSCRoute
};
// The record's fields, texts up to their NUL.
MessageView ViewOf(const SMSMessageRecord& record);

// Values a record holds for a file that could not be read.
constexpr const char* kLoadErrorPhoneNumber = "ERROR";
constexpr const char* kLoadErrorRoute = "ErrorLoadMessage";

// Files larger than this are not messages; they load as unreadable.
constexpr size_t kMaxQueueFileSize = 16u * 1024u * 1024u;

// ---- Escapes and time stamps -------------------------------------------------------
// EscapeCRLF and UnescapeCRLF (shared/text/text_util.h) are the value escapes.
// In place for a caller's buffer of size bytes (content NUL-terminated).
// False, with the text unchanged, when the escaped text does not fit.
bool EscapeCRLFInPlace(char* text, size_t size);
void UnescapeCRLFInPlace(char* text);
// Writes the escaped text; the number of bytes written, 0 on failure.
size_t WriteEscapedString(int fd, std::string_view text);

// The end of the line starting at text (first CR, LF or NUL): stores the
// character found there in *saved, puts a NUL in its place and returns its
// position. The caller restores *saved after handling the line.
char* CutLine(char* text, char* saved);

// "%04d%02d%02d%02d%02d%02d" of the current local time (14 characters).
std::string FormatTimeStamp();
std::string FormatTimeStamp(const SYSTEMTIME& t);
// Writes the current local stamp into out (at least 15 bytes); returns 14,
// or 0 when the buffer is too small.
int FormatTimeStamp(char* out, size_t size);
// When the first 14 characters are digits, the date and time they spell,
// ranges unchecked; otherwise 2000-01-01 00:00:00. Later characters ignored.
SYSTEMTIME ParseTimeStamp(std::string_view text);

// Longest prefix of text of at most limit bytes that does not end inside a
// UTF-8 sequence.
size_t Utf8CutLength(std::string_view text, size_t limit);

// ---- Reading -------------------------------------------------------------------------
// Gives the RouteName of a link's configuration section (empty when none);
// the default looks it up in TARSK.INI.
using RouteNameLookup = std::function<std::string(const std::string& modemName)>;
std::string LookupLinkRouteName(const std::string& modemName);

// Fills the record from the text of a queue file (any line ends). The first
// "[SMS]" or "[SMS-IN]" section gives the message; the first "[ErrorDetail]"
// section, wherever it stands, the retry state. lastErrorInfo, when given,
// receives that section's LastErrorInfo (the configuration program shows it).
// False when the text has no message section.
bool ParseSMSMessage(std::string_view text, SMSMessageRecord& record, const RouteNameLookup& routeName = {},
                     std::string* lastErrorInfo = nullptr);

// What LoadSMSMessage found in a file: a message section, or why there can
// be no message in it.
enum class LoadOutcome { Message, Empty, NoSection, TooLarge, Unreadable };

// Reads the whole file behind an open descriptor (positioned anywhere; read
// from offset 0) into the record. A file that cannot be read leaves the record
// zeroed but for PhoneNumber "ERROR" and SMSCRoute "ErrorLoadMessage". The
// file is not changed; the caller closes it.
// knownSize: the file's size as its claim saw it (FileClaim::size), saving a
// second look; negative to have it asked.
LoadOutcome LoadSMSMessage(int fd, SMSMessageRecord& record, std::string* lastErrorInfo = nullptr,
                           off_t knownSize = -1);

// ---- Writing -----------------------------------------------------------------------
enum class MessageSection { Outbound, Inbound };  // "[SMS]", "[SMS-IN]"

// Builds the text of one message section, a line at a time. Every value is
// escaped; a value longer than the record field its key fills is refused
// (never cut, so a writer cannot lose content silently). Keys that are not
// record fields (extra parameters) are limited to kMaxExtraValue.
class SMSMessageWriter {
 public:
  static constexpr size_t kMaxExtraValue = 8191;
  explicit SMSMessageWriter(MessageSection section = MessageSection::Outbound);
  // Goes on after text already written (a bulk job's template, lines ended).
  [[nodiscard]] static SMSMessageWriter Continuing(std::string text);

  // "Key=value" CR LF. False, with nothing added, for a value that holds a
  // NUL or does not fit its field.
  bool Add(QueueKey key, std::string_view value);
  bool AddHex(QueueKey key, unsigned value);  // "%02X"
  // The value as FitQueueValue cuts it: for what a peer sent, kept rather than refused.
  bool AddFitted(QueueKey key, std::string_view value) { return Add(key, FitQueueValue(key, value)); }
  bool AddYes(QueueKey key) { return Add(key, "Yes"); }
  // The flag keys of flags in the file's order: ReplyRequested,
  // ReceiptRequested, NonDelReceiptRequested, then for a receipt exactly one
  // state (InTransit, else Failed, else Delivered) and ReceiptMessageId when
  // the id is not empty.
  bool AddFlags(MessageFlags flags, std::string_view receiptMessageId);
  // A line whose key the request or the settings name (ExtraHttpArgList); a
  // name that is a row's key, in any case, is bound by its field. False, with
  // nothing added, for a name that is empty or holds "=", a control character
  // or a leading "[" or blank.
  bool AddExtra(std::string_view name, std::string_view value);

  // False once any Add was refused: the caller must not queue the text.
  bool ok() const { return ok_; }
  const std::string& text() const { return text_; }

 private:
  bool Append(std::string_view key, std::string_view value, size_t limit);

  std::string text_;
  bool ok_ = true;
};

// The whole file for a record: the message section with every non-empty
// field, and an "[ErrorDetail]" section when the record holds retry state
// (a time stamp is held when any of its fields is not zero, so one of year
// 0000 that was read is written back).
// ModemRouteName is not written (it is derived from ModemName when read).
// False when a field does not fit (cannot happen for a well-formed record).
[[nodiscard]] bool FormatSMSMessage(const SMSMessageRecord& record, MessageSection section, std::string& out,
                                    std::string_view lastErrorInfo = {});

// ---- Retry state in an existing file ---------------------------------------------------
// The offset of the "[ErrorDetail]" line (matched at a line start, any case)
// and of the end of that section; npos when there is none.
struct SectionSpan {
  size_t begin;
  size_t end;
};
SectionSpan FindErrorDetailSection(std::string_view text);

// Records a failed attempt in the open queue file: removes the old
// "[ErrorDetail]" section (only a section that starts a line: a value that
// holds the text is left alone) and appends "[ErrorDetail]", RetryCount with
// the old count plus one, LastRetryTime with the current local time, the old
// FirstAttemptTime when there was one, and LastErrorInfo when lastErrorInfo is
// not empty; the file ends there. Everything outside the old section is kept
// byte for byte. Returns the new count, or -1 when the file could not be
// read or written.
[[nodiscard]] int WriteRetryDetail(int fd, std::string_view lastErrorInfo = {});

// Removes the "[ErrorDetail]" section, keeping the rest; false on an I/O error.
[[nodiscard]] bool RemoveRetryDetail(int fd);
