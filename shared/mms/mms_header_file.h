// The header file of a multimedia message with its part files: the header
// lines, then one group of lines per body part, each part stored in the
// folder named after the header file. Written by the gateway's inbound
// unpacking (gateway/wap/inbound_mms.h) and by the centre
// (ParseMMSMessageToFile, mms_to_file.h); Wextome compiles both back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/mms_message.h"
#include "platform/file_publish.h"

// How the two writers differ below the header lines.
struct HeaderFileRules {
  std::string_view tag;  // of the traces
  // The gateway takes a Content-ID that is a whole file name as it is; the
  // centre cleans it and adds the content type's extension when it has no ".".
  bool contentIdAsGiven = true;
  // The centre: "cid:" references in SMIL parts replaced by the part files' names.
  bool rewriteSmilReferences = false;
};
inline constexpr HeaderFileRules kGatewayHeaderFile{"ParseInboundMMS", true, false};
inline constexpr HeaderFileRules kCentreHeaderFile{"ParseMMSMessageToFile", false, true};

// The file name a part is stored under before it is made unique: the cleaned
// Content-Location or name parameter, else the Content-ID (the extension of
// the content type added when it has no "."), else "unk<part number>" with
// that extension. Names that are empty, "." or "..", or too long for a file
// name, go on to the next choice.
struct PartNaming {
  std::string location;     // Content-Location, else the name parameter
  std::string contentId;    // quotes and brackets already stripped
  std::string extension;    // of the content type, with its dot; may be empty
  unsigned partNumber = 1;  // from 1
  bool contentIdAsGiven = true;
};
std::string ChoosePartFileName(const PartNaming& part);

// The folder of a header file's parts: its path without the extension; empty
// when the file name has none.
std::string PartDirectoryOf(std::string_view headerPath);

// What a writer published, for a caller that shows the message at once
// rather than reading its files back.
struct PublishedHeaderFile {
  std::string text;  // the header file's text
  // The parts stored as they came (a rewritten SMIL part is not among them):
  // file name and index in message.parts.
  std::vector<std::pair<std::string, size_t>> storedParts;
  mms::MmsMessage message;  // filled by ParseMMSMessageToFile
  // The bytes of the part stored under fileName; nullptr when none was.
  const std::vector<uint8_t>* PartData(std::string_view fileName) const;
};

// Stores the parts of message (nullptr: no parts, no part folder), then
// publishes headerPath whole: headerText followed by the parts' lines. Part
// files are created new (a taken name numbered, an earlier part never
// replaced) in the part folder, created when missing, so that whoever sees the
// header file finds its parts whole. False with errno EEXIST when headerPath
// exists (nothing of this call is left), or on an I/O error. ticket: the
// group flush that makes the header file and its parts durable. published:
// given the text and the stored parts when the call succeeds.
[[nodiscard]] bool WriteMMSHeaderFile(const std::string& headerPath, std::string headerText,
                                      const mms::MmsMessage* message, const HeaderFileRules& rules,
                                      FlushTicket* ticket = nullptr, PublishedHeaderFile* published = nullptr);
