// The MM4 delivery report mail (see delivery_report_mail.h).
#include "centre/core/delivery_report_mail.h"

#include "centre/core/setting_texts.h"
#include "codec/mms_values.h"
#include "shared/frame/date_texts.h"
#include "shared/queue/alerts.h"
#include "shared/settings/pavo_settings.h"
#include "shared/text/text_util.h"

namespace {

// Every header line of both reports is built here, so each value passes AppendOneLine before the
// CR LF that ends the line.
void Line(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  AppendOneLine(out, value);
  out += "\r\n";
}

// Falls back to "system-user" when no system user is set, so the "Sender:" line never begins with
// "@".
std::string SystemUser() {
  std::string user = pavo::SystemUser(1);
  return user.empty() ? std::string("system-user") : user;
}

// Tries the domain name first, then the host name, then "unknown". Only the "To:" of an addressee
// without "@" uses it; the "Sender:" lines call GetDomainName directly.
std::string Domain() {
  std::string domain = GetDomainName();
  if (!domain.empty()) return domain;
  domain = GetHostName();
  return domain.empty() ? std::string("unknown") : domain;
}

// The id in its quotes: a quote inside would end the value early.
void QuotedIdLine(std::string& out, std::string_view id) {
  // The quotes are dropped rather than escaped: an id a"b is written as "ab".
  std::string quoted = "\"";
  for (char c : id)
    if (c != '"') quoted += c;
  Line(out, "X-Mms-Message-ID: ", quoted + "\"");
}

}  // namespace

// For example, "+4912/TYPE=PLMN" gets an X-PAVO-RCPT-TO line with the address as stored and "To:
// +4912/TYPE=PLMN@<domain>". "x/TYPE=VASP:y" keeps its To unchanged, and "a@b" gets only "To:
// a@b".
void AppendAddresseeLines(std::string& out, std::string_view addressee) {
  const bool mail = addressee.find('@') != std::string_view::npos;
  if (!mail) Line(out, "X-PAVO-RCPT-TO: ", addressee);
  if (mail || FindStringNoCase(addressee, "/TYPE=VASP:") != std::string_view::npos) {
    Line(out, "To: ", addressee);
  } else {
    Line(out, "To: ", std::string(addressee) + "@" + Domain());
  }
}

// This is the same "@" test that AppendAddresseeLines uses, so an addressee written with a "To:"
// line only is spooled to PAVOOUT.
const char* MailSpoolFolderFor(std::string_view addressee) {
  return addressee.find('@') != std::string_view::npos ? "PAVOOUT" : "PAVOIN";
}

// Both forms state "retrieved" regardless of any status. The two application ids are written only
// for a retrieval report. The date and time are read at the moment of the call.
std::string FormatDeliveryReportMail(const DeliveryReportMail& r) {
  std::string out = "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
  AppendAddresseeLines(out, r.addressee);
  if (!r.messageId.empty()) QuotedIdLine(out, r.messageId);
  out += "X-Mms-MM-Status-Code: retrieved\r\nX-Mms-Status: retrieved\r\nX-PAVO-Auth-User: localsystem\r\n";
  if (r.retrieval) {
    if (!r.senderApplicId.empty()) Line(out, "X-Mms-Applic-ID: ", r.senderApplicId);
    if (!r.recipApplicId.empty()) Line(out, "X-Mms-Reply-Applic-ID: ", r.recipApplicId);
  }
  Line(out, "Date: ", FormatRFC822Date());
  Line(out, "Sender: ", SystemUser() + "@" + GetDomainName());
  Line(out, "From: ", r.recipient);
  Line(out, "Subject: ", r.retrieval ? "Delivered: " + r.subject : std::string("Message Delivered"));
  out += "\r\n";
  // The "~MMSIN" form names neither the subject nor the phone.
  std::string body = r.retrieval ? "The MMS message that you sent to \"" + r.recipient + "\" with subject \"" +
                                       r.subject + "\" was delivered to the recipient's mobile phone on "
                                 : "The MMS message that you sent to \"" + r.recipient +
                                       "\" was delivered to the recipient on ";
  AppendOneLine(out, body + FormatLongDate() + " @ " + FormatShortTime());
  return out;
}

// The ticket is passed to SpoolMailFileIn unchanged; with the default null, the caller gets no
// ticket back.
std::string WriteMM4DeliveryReport(const DeliveryReportMail& report, FlushTicket* ticket) {
  return SpoolMailFileIn(MailSpoolFolderFor(report.addressee), FormatDeliveryReportMail(report), ticket);
}

std::string FormatMM4DeliveryReport(const MM4DeliveryReport& r) {
  std::string out = "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
  AppendAddresseeLines(out, r.sender);
  if (!r.messageId.empty()) QuotedIdLine(out, r.messageId);
  Line(out, "X-Mms-Status: ", r.status);
  Line(out, "X-Mms-MM-Status-Code: ", r.status);
  if (!r.statusText.empty()) Line(out, "X-Mms-Status-Text: ", r.statusText);
  out += "X-PAVO-Auth-User: localsystem\r\n";
  Line(out, "Sender: ", SystemUser() + "@" + GetDomainName());
  Line(out, "From: ", r.recipient);
  if (!r.senderApplicId.empty()) Line(out, "X-Mms-Applic-ID: ", r.senderApplicId);
  if (!r.recipApplicId.empty()) Line(out, "X-Mms-Reply-Applic-ID: ", r.recipApplicId);
  const std::string about = "The MMS message that you sent to \"" + r.recipient + "\" with subject \"" + r.subject;
  // Any case of "Retrieved" produces the delivered form. Every other status, even an empty one,
  // produces "Not Delivered".
  if (TextEqualsNoCase(r.status, "Retrieved")) {
    Line(out, "Subject: ", "Delivered: " + r.subject);
    out += "\r\n";
    AppendOneLine(out, about + "\" was delivered to the recipient's mobile phone on " + FormatLongDate() + " @ " +
                           FormatShortTime());
  } else {
    Line(out, "Subject: ", "Not Delivered: " + r.subject);
    out += "\r\n";
    AppendOneLine(out, about + "\" was not delivered.");
  }
  return out;
}

std::string WriteMM4DeliveryReport(const MM4DeliveryReport& report, FlushTicket* ticket) {
  // A report with no sender has no addressee, so no file is written and the empty path is
  // returned.
  if (report.sender.empty()) return {};
  return SpoolMailFileIn(MailSpoolFolderFor(report.sender), FormatMM4DeliveryReport(report), ticket);
}
