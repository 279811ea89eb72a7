// The centre's header file of a binary MMS (see mms_to_file.h): the PDU
// decoded into the message model, its header lines written in the centre's
// style of the one header text writer, the parts by the shared part writer.
#include "shared/mms/mms_to_file.h"

#include <algorithm>
#include <cerrno>

#include "codec/mms_header_text.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_date.h"
#include "shared/mms/mms_header_file.h"
#include "shared/text/text_util.h"

namespace {

// Trace tag of every debug line this file writes, the decode failure included.
constexpr const char* kTag = "ParseMMSMessageToFile";
constexpr std::string_view kRecipientForms[] = {"TO:", "CC:", "BCC:", "D-TO:", "D-CC:"};

// Options of the shared header text writer that give the centre's form of the header lines.
mms::TextStyle CentreStyle() {
  mms::TextStyle style;
  style.spelling = mms::Spelling::Centre;
  style.everyParameter = false;
  style.fromAsEncodedWord = true;
  style.lastNamedType = kCentreLastNamedContentType;
  return style;
}

void AppendLine(std::string& out, std::string_view text) {
  AppendOneLine(out, text);
  out += "\r\n";
}

// The message is taken by value, so the fields removed below stay in the caller's decoded message.
// The caller's lines come first, then the writer adds the PDU fields that remain.
std::string HeaderText(mms::MmsMessage message, const MMSFileSources& sources) {
  std::string text;
  if (sources.vasp) AppendLine(text, "X-QivMMS-Received-From-VASP: " + std::string(*sources.vasp));
  if (sources.sender) {
    std::string line = "From: " + std::string(*sources.sender);
    if (sources.sender->find('@') == std::string_view::npos && sources.sender->find("/TYPE=") == std::string_view::npos)
      line += "/TYPE=PLMN";
    AppendLine(text, line);
    message.Remove(kMMSFrom);
  }
  if (sources.recipients) {
    for (const std::string& r : *sources.recipients) {
      const bool given = std::any_of(std::begin(kRecipientForms), std::end(kRecipientForms),
                                     [&](std::string_view form) { return TextStartsWithNoCase(r, form); });
      AppendLine(text, given ? r : "To: " + r);
    }
    // This runs whenever recipients is set, even to an empty list, so the PDU's To, Cc and Bcc are
    // then left out entirely.
    for (uint8_t code : {kMMSTo, kMMSCc, kMMSBcc}) message.Remove(code);
  }
  mms::AppendHeaderText(message, text, MMSTextDates(), CentreStyle());
  return text;
}

// A failed decode is only traced, with the offset it reached. The partly decoded message is still
// returned, and both callers use it.
mms::Decoded DecodeTraced(std::span<const uint8_t> pdu, bool headersOnly) {
  mms::Decoded decoded = mms::Decode(pdu, headersOnly);
  if (!decoded.ok())
    WriteDebugLogF(kTag, "PDU of %zu octets read up to %zu: %s", pdu.size(), decoded.at,
                   std::string(mms::DecodeErrorText(decoded.error)).c_str());
  return decoded;
}

}  // namespace

std::string MMSFileHeaderText(std::span<const uint8_t> pdu, const MMSFileSources& sources) {
  return HeaderText(DecodeTraced(pdu, true).message, sources);
}

bool ParseMMSMessageToFile(std::span<const uint8_t> pdu, const MMSFileSources& sources, const std::string& headerPath,
                           FlushTicket* ticket, PublishedHeaderFile* published) {
  mms::Decoded decoded = DecodeTraced(pdu, false);
  // This is checked after decoding but before anything is written. A path without an extension
  // gives no part folder, so the call fails with errno EINVAL.
  if (PartDirectoryOf(headerPath).empty()) {
    WriteDebugLogF(kTag, "%s: a header file needs an extension", headerPath.c_str());
    errno = EINVAL;
    return false;
  }
  if (!WriteMMSHeaderFile(headerPath, HeaderText(decoded.message, sources), &decoded.message, kCentreHeaderFile,
                          ticket, published))
    return false;
  // The message is moved only after WriteMMSHeaderFile, which reads the parts through the pointer
  // to decoded.message.
  if (published != nullptr) published->message = std::move(decoded.message);
  return true;
}
