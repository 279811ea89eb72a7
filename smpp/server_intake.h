// Decoding of a client application's submit_sm or data_sm on the server side
// into the server receive callback's arguments. Called by the read loop in
// server mode.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvale {

// Calls the server receive callback with a submission that decodes whole;
// returns its result (0 accepted, with the id in messageId, else the
// command_status to refuse with), or why the PDU did not decode.
int DecodeClientSubmission(std::span<const uint8_t> pdu, const std::string& clientAddress, const char* account,
                           std::string& messageId);

}  // namespace corvale
