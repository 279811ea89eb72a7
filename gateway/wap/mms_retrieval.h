// Inbound multimedia messages: the notification files a WAP push leaves for
// the retrieval threads, the directories they use, the m-notifyresp-ind that
// confirms a fetch, and where a fetched message or a report goes (a service
// provider's queue of the centre, an e-mail address through the centre, or
// the inbound MMS directory). Used by the WAP push handling, the retrieval
// threads and the modem link, which starts a thread for its notifications.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"
#include "shared/frame/system_time.h"

using MMSBytes = std::vector<uint8_t>;

// ---- Directories ---------------------------------------------------------------------------
// <private data>MMSINQ/ and the link's folder (":", "/", "\", "*", "?" as "-");
// MMSINQ/ itself for no link, or when the folder cannot be made, or when the
// name could leave MMSINQ/ ("." or ".."). Both created when missing.
std::string GetMMSINQDirectory(std::string_view link);

// ---- Notification files ------------------------------------------------------------------
struct MMSNotificationEntry {
  std::string to;               // at most 149 characters
  std::string modemName;        // the link's display name, at most 249
  std::string contentLocation;  // at most 249
  MMSBytes notification;        // the m-notification-ind
  unsigned retryCount = 0;
  SYSTEMTIME lastRetryTime{};
  SYSTEMTIME firstAttemptTime{};
};
// The lines this side writes: "[MMSINQ]", To=, ModemName=, Notification=,
// ContentLocation= (each ended by CR LF; To= and ModemName= only when set).
std::string FormatNotificationFile(std::string_view to, std::string_view modemName,
                                   std::span<const uint8_t> notification, std::string_view contentLocation);
// The keys after "[MMSINQ]" up to the next section; a time stamp that is not
// 14 digits reads as 1 January 2000.
MMSNotificationEntry ParseNotificationFile(std::string_view text);
// The text with the retry lines rewritten: from the "RetryCount=" line (or a
// line beginning "[") after "[MMSINQ]" on, else at the end: FirstAttemptTime=
// when retryCount is 0, RetryCount=retryCount+1, LastRetryTime=; the rest cut.
std::string RewriteRetryLines(std::string_view text, unsigned retryCount, const std::string& stamp);

// ---- PDU fields --------------------------------------------------------------------------
// The field's value octets (after its code) in the header block, or empty.
std::span<const uint8_t> MMSFieldValue(std::span<const uint8_t> pdu, uint8_t code);
// A text or encoded-string value as text (the charset octets dropped); false
// when absent or malformed.
bool MMSFieldText(std::span<const uint8_t> pdu, uint8_t code, std::string& text, std::string* charset = nullptr);
// The Message-Type octet, 0 when absent.
uint8_t MMSMessageType(std::span<const uint8_t> pdu);
// The PDU with the Message-ID value replaced by id (the body's octets as they
// stood); empty when it has no text Message-ID, its header cannot be read
// whole, or the result would exceed maxSize.
MMSBytes ReplaceMessageId(std::span<const uint8_t> pdu, std::string_view id, size_t maxSize);
// m-notifyresp-ind: Transaction-ID and MMS-Version from the notification (or
// "unknown" and 1.0), X-Mms-Status, X-Mms-Report-Allowed (the octet 0x80, "Yes").
MMSBytes BuildNotifyRespInd(std::span<const uint8_t> notification, uint8_t status);
constexpr uint8_t kMMSStatusRetrieved = 0x81;
constexpr uint8_t kMMSStatusRejected = 0x82;

// ---- Routing -----------------------------------------------------------------------------
// "localuser:<account>" made into the account's address at [PAVO] DomainName
// (or HostName) when it has SMTP access; empty otherwise. Other targets as
// they are.
std::string ResolveLocalUserTarget(const std::string& target);
// With [PAVO] EmbedSenderAddressEnabled, "(FM:address)" in the Subject
// replaces the target; an address still without "@" is ignored.
void CheckEmbedSenderAddress(std::span<const uint8_t> message, std::string& target);
// To a service provider's route (a VASPQueueEntry) or, for a target with
// "@", to the centre for e-mail. True when queued or accepted; *ticket (when
// given) gets the flush ticket of the queue entry.
bool RouteInboundMMSToVASP(const std::string& target, const std::string& recipient,
                           std::span<const uint8_t> notification, std::span<const uint8_t> message,
                           FlushTicket* ticket = nullptr);
bool RouteInboundMMSToEMail(const std::string& address, const std::string& recipient,
                            std::span<const uint8_t> notification, std::span<const uint8_t> message);
// The m-send-req that RouteInboundMMSToEMail posts; empty when the message is
// no m-retrieve-conf.
MMSBytes BuildEMailSendReq(const std::string& address, std::span<const uint8_t> notification,
                           std::span<const uint8_t> message);

// Unpacking into the inbound MMS directory (header and part files).
bool UnpackInboundMMS(const std::string& recipient, std::span<const uint8_t> notification,
                      std::span<const uint8_t> message);

// ---- Retrieval threads -------------------------------------------------------------------
// Starts the link's retrieval thread unless one runs (its MMSINQ.LCK held),
// then waits 5 seconds so that the new thread takes its lock.
void StartInboundMMSThread(const std::string& link);
// The thread procedure for a link ("" for notifications without a link).
void ThreadProcessInboundMMSForLink(const std::string& link);
// The thread for notifications without a link, started by main.
void ThreadProcessInboundMMS();

// Tests: the wait after a start (5 s otherwise).
void SetInboundMMSStartWaitForTests(unsigned ms);
// Tests: the limit of one fetch over HTTP, its whole answer included (120 s
// otherwise; 0 restores it).
void SetInboundMMSFetchSecondsForTests(unsigned seconds);
// One pass of the thread over the link's notification files; returns how many
// were fetched. For tests, which run it without the thread.
unsigned ProcessInboundMMSQueueOnce(const std::string& link);
