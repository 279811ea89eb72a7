// MIME entities into the binary pieces of a stored MMS: the WSP content type,
// the WSP headers and the body (a nested multipart becomes a WSP multipart),
// and header texts into Encoded-string-values. Used by the MM7 handler and
// the service-provider route workers, which build the PDU around the pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The three pieces of one entity.
struct WSPEntity {
  std::vector<uint8_t> contentType;  // Content-type-value (general form when it has parameters)
  std::vector<uint8_t> headers;      // the other WSP headers, in the order of the header lines
  std::vector<uint8_t> body;         // decoded data, or the WSP multipart of the parts
  uint32_t partCount = 0;            // parts written into a multipart body, else 0
};

// Nesting deeper than this, or more parts than this in one level, makes a
// multipart of 0 parts: an entity from outside must not exhaust the stack or
// a recipient's phone.
inline constexpr unsigned kMaxMimeNesting = 16;
inline constexpr uint32_t kMaxMimeParts = 1001;

// The entity is header lines, an empty line and the body. applicationId and
// replyApplicationId, when not empty, are added to the content type as the
// untyped parameters "Application-ID" and "Reply-To-Application-ID" unless
// the entity's Content-Type carries them already.
WSPEntity ConvertMIMEToWSPMultipart(std::string_view entity, std::string_view replyApplicationId = {},
                                    std::string_view applicationId = {});

// A header text as an Encoded-string-value: encoded words decoded in place
// (the last one's character set kept), the plain text when no set was named
// and the text is ASCII, else a value length, the set's MIBenum (utf-8 for
// 8-bit text or an unknown set), the text and its NUL. NUL octets are dropped.
std::vector<uint8_t> ConvertHeaderToWSPString(std::string_view header);

// Quoted-printable as a MIME body: "=XX" the octet, "=" before CR or LF a soft
// break that takes every CR and LF after it, any other "=" dropped; stops at a NUL.
std::string QuotedPrintableDecodeToBuffer(std::string_view text);
