// Writing the values of WSP and MMS headers as text: charset-tagged texts as
// encoded words, values kept on one line. Used by the message model's header
// text and the inbound MMS unpacking (the values themselves are read by
// codec/mms_message.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Appends text with every control character (below 0x20, and 0x7F) written
// as a blank: one value is one line of the header file, whatever the PDU holds.
void AppendOneLine(std::string& out, std::string_view text);
std::string OneLine(std::string_view text);
// "=?<charset>?Q?<first 99 octets, escaped>?=": "?", "_", "=", control
// characters and octets above 0x7F as "=XX", so that the word reads back
// whole. A blank stays a blank in header files; mail headers want "_".
enum class QBlank : uint8_t { Kept, Underscore };
std::string EncodedWord(uint32_t mibEnum, std::string_view text, QBlank blank = QBlank::Kept);
std::string EncodedWord(std::string_view charset, std::string_view text, QBlank blank = QBlank::Kept);
