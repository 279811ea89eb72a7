// The MM4 delivery report the centre mails back to a sender whose message
// reached a recipient: a mail spool file in PAVOOUT for an e-mail sender,
// else in PAVOIN, its header values kept to one line each. Used by the
// delivery engine's "~MMSIN" route and the retrieval reports.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_publish.h"

struct DeliveryReportMail {
  std::string addressee;        // the message's sender, as stored (with a "/TYPE=" suffix)
  std::string messageId;        // the identifier the sender knows; empty: no line
  std::string recipient;        // whose delivery is reported
  std::string senderApplicId;   // retrieval reports only
  std::string recipApplicId;    // MarkMessageRetrieved only
  std::string subject;          // retrieval: "Delivered: " + this
  bool retrieval = false;       // off: the "~MMSIN" form
};

// The addressee's lines of a report or reply to a message's sender: for a
// sender without "@" "X-PAVO-RCPT-TO:" (the envelope recipient) and "To:"
// with the domain added unless it names a provider route; for a mail
// sender "To:" alone. Values go on one line each.
void AppendAddresseeLines(std::string& out, std::string_view addressee);
// "PAVOOUT" for an addressee with "@", else "PAVOIN".
const char* MailSpoolFolderFor(std::string_view addressee);

// The mail's text at the current time.
std::string FormatDeliveryReportMail(const DeliveryReportMail& report);
// Published whole; the path, empty when none could be written.
std::string WriteMM4DeliveryReport(const DeliveryReportMail& report, FlushTicket* ticket = nullptr);

// The report a route worker or the expiry scan mails to a message's sender
// about one recipient: "Delivered" for the status "Retrieved" (any case),
// "Not Delivered" for any other. Every value goes on one line.
struct MM4DeliveryReport {
  std::string sender;           // whom it goes to: PAVOOUT when it holds "@", else PAVOIN
  std::string recipient;        // whom the report is about
  std::string messageId;        // empty: no line
  std::string subject;
  std::string senderApplicId;   // X-Mms-Applic-ID, when not empty
  std::string recipApplicId;    // X-Mms-Reply-Applic-ID, when not empty
  std::string status;           // X-Mms-Status and X-Mms-MM-Status-Code
  std::string statusText;       // empty: no line
};
std::string FormatMM4DeliveryReport(const MM4DeliveryReport& report);
// Published whole; the path, empty when the sender is empty or no file could be written.
std::string WriteMM4DeliveryReport(const MM4DeliveryReport& report, FlushTicket* ticket = nullptr);
