// One header field per value form of every MMS field code, with the line
// the header dump writes for it and how tshark shows it. Read by the header
// dump's tests and, the other way round, by the MMS compiler's.
#pragma once

#include <string>
#include <vector>

#include "tests/test_support/mms_pdu_bytes.h"

namespace mms_field_cases {

using mms_bytes::Bytes;
using mms_bytes::Text;
using mms_bytes::operator+;

// How a line's value is compared with tshark's "show" of the same field.
enum class Cmp {
  // Entries whose line is null, or that name no tshark field, keep this default. Some entries name
  // a tshark field and still leave it here, such as the charset-tagged From and the iso-8859-1
  // Subject.
  None,    // tshark does not decode this form
  // Used for texts and for the MMS version, where the line "MMS-version: 1.2" from the octet 0x92
  // is compared with tshark as text. Application headers such as "X-Custom: v" compare this way
  // too.
  Same,    // the same text
  // Used where the dump writes a decimal. Examples are long integers such as Message-size {0x02,
  // 0x01, 0x00}, whose two value octets give 256, relative times such as 3600, and status octets
  // with no name, where 0x89 is written as 137 and 0x90 as 144.
  Number,  // the same number ("0x90", "144", "86400.000000000")
  // Used for the absolute times built from kDate, so tshark's own date text need not match
  // kDateText character for character.
  Date,    // the same instant
  // The entry's code holds that octet, and the comparison uses it rather than the named text.
  // Short integers such as Message-count 0x85 and Limit 0x8A use it too, with the lines "5" and
  // "10".
  Code,    // tshark shows the token octet; the line names it
};

// One value form of one field: the octets the dump reads or the compiler must produce, the line
// the dump must write, and how that line is checked against tshark. Entries that give only name,
// field and line are checked against the dump alone.
struct FieldCase {
  const char* name;
  // Usually a field code octet followed by its value. Application header entries instead start
  // with the header name as a NUL-terminated text, and "length in the name position" starts with a
  // value length where a code belongs.
  Bytes field;        // code and value
  // A null line means the dump must write nothing for the field. This covers a token outside the
  // listed set, such as {0x86, 0x82} next to Yes 0x80 and No 0x81, a value in the wrong form such
  // as "Date short value", and codes the dump leaves out.
  const char* line;   // the line written, nullptr for none
  // The name of the matching field in tshark's PDML output; null when tshark is not consulted for
  // this entry.
  const char* tshark = nullptr;
  // Defaults to None, so an entry that gives a tshark name but no Cmp is not compared by value.
  Cmp cmp = Cmp::None;
  // Only used with Cmp::Code: the token octet tshark shows, e.g. 0x80 for "Priority low" and 0xE4
  // for "Response-status permanent". For these one-octet values it repeats the second octet of
  // field.
  unsigned code = 0;
};

// A date value as placed after a date field's code or after an absolute token; the trailing number
// is its instant. The Delivery-time, Expiry and deadline entries put 0x06 before 0x80 and kDate: a
// length counting the 0x80 token and kDate's five octets.
inline const Bytes kDate = {0x04, 0x5A, 0x00, 0x00, 0x00};  // 1509949440
// The text the dump writes for kDate in every date line; entries join it to the field label
// through L.
inline const char* const kDateText = "Mon, 06 Nov 2017 06:24:00 GMT";

// Builds the whole table on each call. Entries are plain data except the five lines that include
// the date text, which need storage that outlives the returned vector.
inline std::vector<FieldCase> FieldCases() {
  // A std::string, so "Label: " + date concatenates.
  const std::string date = std::string(kDateText);
  // Static, so the lines composed with L stay alive after the call returns. Each call appends five
  // more strings and never clears them.
  static std::vector<std::string> keep;  // backing store for the composed lines
  // emplace_back returns the stored string, so the pointer refers to keep's own copy rather than
  // to the temporary argument.
  auto L = [&](const std::string& s) { return keep.emplace_back(s).c_str(); };
  // Reserving up front keeps emplace_back from reallocating while pointers to earlier strings are
  // held; moving a short string also moves its characters.
  keep.reserve(64);
  // Cases run in code order from 0x81 to 0xBF, then come out-of-range codes, application headers
  // and line-break cases. Charset-tagged texts are either written as they are ("Subject utf-8") or
  // become an encoded word ("=?iso-8859-1?Q?caf=E9?=", "=?utf-8?Q?h=C3=A9?="), as each line shows.
  // In the last three entries each CR and each LF becomes a space, so "a\r\nX-…" gives "a  X-…"
  // with two spaces.
  return {
      {"Bcc text", Bytes{0x81} + Text("a@b"), "Bcc: a@b", "mmse.bcc", Cmp::Same},
      {"Bcc charset-tagged", {0x81, 0x05, 0xEA, 'a', 'b', 'c', 0x00}, nullptr},
      {"Cc text", Bytes{0x82} + Text("+123/TYPE=PLMN"), "Cc: +123/TYPE=PLMN", "mmse.cc", Cmp::Same},
      {"Content-location", Bytes{0x83} + Text("http://x/y"), "Content-location: http://x/y", "mmse.content_location",
       Cmp::Same},
      {"Date", Bytes{0x85} + kDate, L("Date: " + date), "mmse.date", Cmp::Date},
      {"Date short value", {0x85, 0x81}, nullptr},
      {"Date beyond a calendar", {0x85, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
      {"Delivery-report yes", {0x86, 0x80}, "Delivery-report: Yes", "mmse.delivery_report", Cmp::Code, 0x80},
      {"Delivery-report no", {0x86, 0x81}, "Delivery-report: No", "mmse.delivery_report", Cmp::Code, 0x81},
      {"Delivery-report other", {0x86, 0x82}, nullptr},
      {"Delivery-time absolute", Bytes{0x87, 0x06, 0x80} + kDate, L("Delivery-time: " + date),
       "mmse.delivery_time.abs", Cmp::Date},
      {"Delivery-time relative", {0x87, 0x04, 0x81, 0x02, 0x0E, 0x10}, "Delivery-time: 3600", "mmse.delivery_time.rel",
       Cmp::Number},
      {"Delivery-time other token", {0x87, 0x02, 0x82, 0x80}, nullptr},
      {"Expiry relative", {0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80}, "Expiry: 86400", "mmse.expiry.rel", Cmp::Number},
      {"Expiry absolute", Bytes{0x88, 0x06, 0x80} + kDate, L("Expiry: " + date), "mmse.expiry.abs", Cmp::Date},
      {"From insert-address", {0x89, 0x01, 0x81}, "From: Insert-address-token"},
      {"From address", Bytes{0x89, 0x0A, 0x80} + Text("+4512345"), "From: +4512345", "mmse.from", Cmp::Same},
      {"From charset-tagged", {0x89, 0x07, 0x80, 0x05, 0xEA, 'a', 'b', 'c', 0x00}, "From: ?utf-8?abc", "mmse.from"},
      {"From other token", {0x89, 0x01, 0x82}, nullptr},
      {"Message-class personal", {0x8A, 0x80}, "Message-class: Personal", "mmse.message_class.id", Cmp::Code, 0x80},
      {"Message-class auto", {0x8A, 0x83}, "Message-class: Auto", "mmse.message_class.id", Cmp::Code, 0x83},
      {"Message-class text", Bytes{0x8A} + Text("x"), nullptr},
      {"Message-id", Bytes{0x8B} + Text("id1"), "Message-id: id1", "mmse.message_id", Cmp::Same},
      {"MMS-version 1.2", {0x8D, 0x92}, "MMS-version: 1.2", "mmse.mms_version", Cmp::Same},
      {"MMS-version minor 15", {0x8D, 0x9F}, "MMS-version: 1"},
      {"MMS-version 1.0", {0x8D, 0x90}, "MMS-version: 1.0", "mmse.mms_version", Cmp::Same},
      {"Message-size", {0x8E, 0x02, 0x01, 0x00}, "Message-size: 256", "mmse.message_size", Cmp::Number},
      {"Priority low", {0x8F, 0x80}, "Priority: low", "mmse.priority", Cmp::Code, 0x80},
      {"Priority high", {0x8F, 0x82}, "Priority: high", "mmse.priority", Cmp::Code, 0x82},
      {"Read-reply", {0x90, 0x80}, "Read-reply: Yes", "mmse.read_reply", Cmp::Code, 0x80},
      {"Report-allowed", {0x91, 0x81}, "Report-allowed: No", "mmse.report_allowed", Cmp::Code, 0x81},
      {"Response-status ok", {0x92, 0x80}, "Response-status: Ok", "mmse.response_status", Cmp::Code, 0x80},
      {"Response-status permanent", {0x92, 0xE4}, "Response-status: Error-permanent-message-not-found",
       "mmse.response_status", Cmp::Code, 0xE4},
      {"Response-status unlisted", {0x92, 0x89}, "Response-status: 137", "mmse.response_status", Cmp::Number},
      {"Response-text", Bytes{0x93} + Text("fine"), "Response-text: fine", "mmse.response_text", Cmp::Same},
      {"Response-text charset-tagged", {0x93, 0x05, 0xEA, 'a', 'b', 'c', 0x00}, nullptr},
      {"Sender-visibility", {0x94, 0x80}, "Sender-visibility: Hide", "mmse.sender_visibility", Cmp::Code, 0x80},
      {"Status retrieved", {0x95, 0x81}, "Status: Retrieved", "mmse.status", Cmp::Code, 0x81},
      {"Status 0x90", {0x95, 0x90}, "Status: 144", "mmse.status", Cmp::Number},
      {"Subject text", Bytes{0x96} + Text("Hi there"), "Subject: Hi there", "mmse.subject", Cmp::Same},
      {"Subject utf-8", Bytes{0x96, 0x08, 0xEA} + Text("h\xC3\xA9llo"), "Subject: h\xC3\xA9llo", "mmse.subject"},
      {"Subject iso-8859-1", Bytes{0x96, 0x06, 0x84} + Text("caf\xE9"), "Subject: =?iso-8859-1?Q?caf=E9?=",
       "mmse.subject"},
      {"Subject short value", {0x96, 0x80}, nullptr},
      {"To", Bytes{0x97} + Text("+45"), "To: +45", "mmse.to", Cmp::Same},
      {"Transaction-id", Bytes{0x98} + Text("t1"), "Transaction-id: t1", "mmse.transaction_id", Cmp::Same},
      {"Retrieve-status ok", {0x99, 0x80}, "X-Mms-Retrieve-Status: Ok", "mmse.retrieve_status", Cmp::Code, 0x80},
      {"Retrieve-status permanent", {0x99, 0xE3}, "X-Mms-Retrieve-Status: Error-permanent-content-unsupported",
       "mmse.retrieve_status", Cmp::Code, 0xE3},
      {"Retrieve-status unlisted", {0x99, 0x85}, "X-Mms-Retrieve-Status: 133", "mmse.retrieve_status", Cmp::Number},
      {"Retrieve-text", Bytes{0x9A} + Text("gone"), "X-Mms-Retrieve-Text: gone", "mmse.retrieve_text", Cmp::Same},
      {"Retrieve-text utf-8 as an encoded word", Bytes{0x9A, 0x05, 0xEA} + Text("h\xC3\xA9"),
       "X-Mms-Retrieve-Text: =?utf-8?Q?h=C3=A9?=", "mmse.retrieve_text"},
      {"Read-status", {0x9B, 0x81}, "X-Mms-Read-Status: Deleted", "mmse.read_status", Cmp::Code, 0x81},
      {"Reply-charging", {0x9C, 0x81}, "X-Mms-Reply-Charging: Requested-text", "mmse.reply_charging", Cmp::Code, 0x81},
      {"Reply-charging-deadline relative", {0x9D, 0x04, 0x81, 0x02, 0x0E, 0x10}, "X-Mms-Reply-Charging-Deadline: 3600",
       "mmse.reply_charging_deadline.rel", Cmp::Number},
      {"Reply-charging-deadline absolute", Bytes{0x9D, 0x06, 0x80} + kDate,
       L("X-Mms-Reply-Charging-Deadline: " + date), "mmse.reply_charging_deadline.abs", Cmp::Date},
      {"Reply-charging-id", Bytes{0x9E} + Text("rc"), "X-Mms-Reply-Charging-ID: rc", "mmse.reply_charging_id",
       Cmp::Same},
      {"Reply-charging-size", {0x9F, 0x02, 0x03, 0xE8}, "X-Mms-Reply-Charging-Size: 1000", "mmse.reply_charging_size",
       Cmp::Number},
      {"Previously-sent-by", Bytes{0xA0, 0x06, 0x81} + Text("+123"), "X-Mms-Previously-Sent-By: 1,+123",
       "mmse.previously_sent_by"},
      {"Previously-sent-by charset-tagged", {0xA0, 0x07, 0x82, 0x05, 0xEA, 'a', 'b', 'c', 0x00},
       "X-Mms-Previously-Sent-By: 2,=?utf-8?Q?abc?=", "mmse.previously_sent_by"},
      {"Previously-sent-date", Bytes{0xA0 + 1, 0x06, 0x81} + kDate, L("X-Mms-Previously-Sent-Date: 1," + date),
       "mmse.previously_sent_date"},
      {"Store", {0xA2, 0x80}, "X-Mms-Store: Yes", "mmse.header.uint", Cmp::Code, 0x80},
      {"MM-state", {0xA3, 0x82}, "X-Mms-MM-State: New", "mmse.header.uint", Cmp::Code, 0x82},
      {"MM-flags", Bytes{0xA4, 0x06, 0x80} + Text("seen"), "X-Mms-MM-Flags: Add-token,seen", "mmse.header.bytes"},
      {"MM-flags charset-tagged", {0xA4, 0x07, 0x81, 0x05, 0xEA, 'a', 'b', 'c', 0x00},
       "X-Mms-MM-Flags: Remove-token,=?utf-8?Q?abc?=", "mmse.header.bytes"},
      {"MM-flags other token", {0xA4, 0x03, 0x83, 'a', 0x00}, nullptr},
      {"Store-status", {0xA5, 0xE4}, "X-Mms-Store-Status: Error-permanent-mmbox-full", "mmse.header.uint", Cmp::Code,
       0xE4},
      {"Store-status unlisted", {0xA5, 0x90}, "X-Mms-Store-Status: 144", "mmse.header.uint", Cmp::Number},
      {"Store-status-text", Bytes{0xA6} + Text("st"), "X-Mms-Store-Status-Text: st", "mmse.header.string", Cmp::Same},
      {"Store-status-text charset-tagged", {0xA6, 0x05, 0xEA, 'a', 'b', 'c', 0x00},
       "X-Mms-Store-Status-Text: =?utf-8?Q?abc?="},
      {"Stored", {0xA7, 0x81}, "X-Mms-Stored: No", "mmse.header.uint", Cmp::Code, 0x81},
      {"0xA8 is not written", {0xA8, 0x80}, nullptr},
      {"Totals", {0xA9, 0x80}, "X-Mms-Totals: Yes", "mmse.header.uint", Cmp::Code, 0x80},
      {"Mbox-totals", {0xAA, 0x02, 0x80, 0x85}, "X-Mms-Mbox-Totals: Message-total-token,5", "mmse.header.bytes"},
      {"Mbox-totals size", {0xAA, 0x04, 0x81, 0x02, 0x10, 0x00}, "X-Mms-Mbox-Totals: Size-total-token,4096",
       "mmse.header.bytes"},
      {"Mbox-totals other token", {0xAA, 0x02, 0x82, 0x85}, nullptr},
      {"Quotas", {0xAB, 0x81}, "X-Mms-Quotas: No", "mmse.header.uint", Cmp::Code, 0x81},
      {"Mbox-quotas", {0xAC, 0x02, 0x81, 0x8A}, "X-Mms-Mbox-Quotas: Size-quota-token,10", "mmse.header.bytes"},
      {"Message-count short", {0xAD, 0x85}, "X-Mms-Message-Count: 5", "mmse.header.uint", Cmp::Code, 0x85},
      {"Message-count long", {0xAD, 0x02, 0x01, 0x00}, "X-Mms-Message-Count: 256"},
      {"0xAE is not written", Bytes{0xAE} + Text("x"), nullptr},
      {"Start", {0xAF, 0x80}, "X-Mms-Start: 0", "mmse.header.uint", Cmp::Code, 0x80},
      {"0xB0 is not written", {0xB0, 0x80}, nullptr},
      {"Distribution-indicator", {0xB1, 0x80}, "X-Mms-Distribution-Indicator: Yes", "mmse.header.uint", Cmp::Code,
       0x80},
      {"0xB2 is not written", {0xB2, 0x02, 0x01, 0x02}, nullptr},
      {"Limit", {0xB3, 0x8A}, "X-Mms-Limit: 10", "mmse.header.uint", Cmp::Code, 0x8A},
      {"Recommended-retrieval-mode", {0xB4, 0x80}, "X-Mms-Recommended-Retrieval-Mode: Manual", "mmse.header.uint",
       Cmp::Code, 0x80},
      {"Recommended-retrieval-mode other", {0xB4, 0x81}, nullptr},
      {"Recommended-retrieval-mode text, same label", Bytes{0xB5} + Text("wait"),
       "X-Mms-Recommended-Retrieval-Mode: wait", "mmse.header.string", Cmp::Same},
      {"Recommended-retrieval-mode text charset-tagged", {0xB5, 0x05, 0xEA, 'a', 'b', 'c', 0x00},
       "X-Mms-Recommended-Retrieval-Mode: =?utf-8?Q?abc?="},
      {"Status-text", Bytes{0xB6} + Text("stt"), "X-Mms-Status-Text: stt", "mmse.header.string", Cmp::Same},
      {"Applic-id", Bytes{0xB7} + Text("app"), "X-Mms-Applic-ID: app", "mmse.header.string", Cmp::Same},
      {"Reply-applic-id", Bytes{0xB8} + Text("rapp"), "X-Mms-Reply-Applic-ID: rapp", "mmse.header.string", Cmp::Same},
      {"Aux-applic-info", Bytes{0xB9} + Text("aux"), "X-Mms-Aux-Applic-Info: aux", "mmse.header.string", Cmp::Same},
      {"Content-class", {0xBA, 0x87}, "X-Mms-Content-Class: content-rich", "mmse.header.uint", Cmp::Code, 0x87},
      {"Content-class unlisted", {0xBA, 0x88}, "X-Mms-Content-Class: 136", "mmse.header.uint", Cmp::Number},
      {"DRM-content", {0xBB, 0x80}, "X-Mms-DRM-Content: Yes", "mmse.header.uint", Cmp::Code, 0x80},
      {"Adaptation-allowed", {0xBC, 0x81}, "X-Mms-Adaptation-Allowed: No", "mmse.header.uint", Cmp::Code, 0x81},
      {"Replace-id", Bytes{0xBD} + Text("rep"), "X-Mms-Replace-ID: rep", "mmse.header.string", Cmp::Same},
      {"Cancel-id", Bytes{0xBE} + Text("can"), "X-Mms-Cancel-ID: can", "mmse.header.string", Cmp::Same},
      {"Cancel-status", {0xBF, 0x80}, "X-Mms-Cancel-Status: Cancel Request Successfully received", "mmse.header.uint",
       Cmp::Code, 0x80},
      {"Cancel-status corrupted", {0xBF, 0x81}, "X-Mms-Cancel-Status: Cancel Request corrupted", "mmse.header.uint",
       Cmp::Code, 0x81},
      {"code 0x80 is not written", {0x80, 0x81}, nullptr},
      {"code above 0xBF is not written", Bytes{0xC5} + Text("abc"), nullptr},
      {"length in the name position", {0x03, 0x01, 0x02, 0x03, 0x81}, nullptr},
      {"application header", Text("X-Custom") + Text("v"), "X-Custom: v", "mmse.ffheader", Cmp::Same},
      {"application header without a text value", Text("X-Num") + Bytes{0x81}, "X-Num: "},
      // One field, one line: CR and LF in a text cannot add a line to the header file.
      {"Subject with CR LF", Bytes{0x96} + Text("a\r\nX-QivMMS-Content-Location: ../../etc/passwd"),
       "Subject: a  X-QivMMS-Content-Location: ../../etc/passwd"},
      {"Message-id with LF", Bytes{0x8B} + Text("id\nTo: x"), "Message-id: id To: x"},
      {"application header with CR LF", Text("X-A\r\nB") + Text("v\r\n"), "X-A  B: v  "},
  };
}

}  // namespace mms_field_cases
