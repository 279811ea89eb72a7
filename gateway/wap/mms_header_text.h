// The text form of an MMS PDU's header block: one "Label: value" line (CR LF)
// per field the gateway knows, up to and including the Content-type line.
// Written by the inbound MMS unpacking into the header files applications
// read, and by the MMS retrieval path.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Appends the lines of the header block to out. Reads nothing beyond the
// block; a value that reaches beyond it ends the walk. Every value stays on
// its line: control characters in the PDU's texts are written as blanks.
void WriteMMSHeaderText(std::span<const uint8_t> block, std::string& out);
std::string MMSHeaderText(std::span<const uint8_t> block);
