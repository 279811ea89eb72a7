// User message references of a connection: a 16-bit counter kept in
// <private data>/SMPPData/<connection>/UMSGREF.DAT (2 octets, low first) that
// lives across restarts. Used by the submission builder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvale {

// The folder name of a connection section: cut to 249 characters, "#n"
// before ":" dropped (SMPP - host#2:2775 -> SMPP - host:2775), trailing blanks
// removed, and * ? : / \ " ' replaced by "_".
std::string UserMessageReferenceConnection(std::string_view section);

// The next reference for the connection: 0 for a new file, then the stored
// value + 1 modulo 65536. 0 (and nothing stored) when the file cannot be used.
uint16_t NextUserMessageReference(std::string_view section);

}  // namespace corvale
