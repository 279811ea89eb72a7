// The centre's decoding of a binary MMS into a header file with one file per
// part (ParseMMSMessageToFile), and the copy of one header field out of a PDU
// (GetMMSHeaderField, codec/wsp_numbers.h). Used by the delivery engine, the
// renderings of a message for phones without MMS and the content adaptation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_publish.h"
#include "shared/mms/mms_header_file.h"

// What the caller knows better than the PDU.
struct MMSFileSources {
  std::optional<std::string_view> vasp;    // the service provider's account: the first line
  std::optional<std::string_view> sender;  // the From line in place of the PDU's
  // The recipients in place of the PDU's To, Cc and Bcc: "To: " put in front
  // unless a line begins with "TO:", "CC:", "BCC:", "D-TO:" or "D-CC:".
  std::optional<std::span<const std::string>> recipients;
};

// The header lines of the PDU in the centre's form: the caller's lines, then
// one line per field in PDU order up to the Content-Type line.
std::string MMSFileHeaderText(std::span<const uint8_t> pdu, const MMSFileSources& sources);

// Decodes pdu into the header file headerPath (callers give a new name: a
// taken one fails with errno EEXIST) and its parts into the folder of its
// name without the extension; "cid:" references in SMIL parts become the
// part files' names. A cut or hostile PDU gives what came before the fault
// and a trace. False when the header file could not be published; ticket:
// the flush that makes the files durable; published: the header file's text,
// the decoded message and the parts stored as they came.
[[nodiscard]] bool ParseMMSMessageToFile(std::span<const uint8_t> pdu, const MMSFileSources& sources,
                                         const std::string& headerPath, FlushTicket* ticket = nullptr,
                                         PublishedHeaderFile* published = nullptr);
