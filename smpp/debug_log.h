// Corvale's trace: SMPPDEBUG.LOG (and .BAK) in the debug-log folder, written
// only while SMPPSetDebugMode is on; every line also goes to standard error.
// Socket traces name the socket and its peer; PDU dumps show hex and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvale {

int SetSmppDebugMode(int flag);
bool SmppDebugOn();

// "tag:  text" through the library's trace file.
void SmppTrace(const char* tag, const std::string& text);
// Only while debugging: tag "(%08X) <peer> --:  <tag>".
void WriteSocketTrace(int socket, const char* tag, const std::string& text);
enum class Direction { Sent, Received };
// Only while debugging: "%u byte packet", then 16 octets a line.
void TracePDU(Direction direction, int socket, std::span<const uint8_t> pdu);
// The lines TracePDU writes after its first one (exposed for tests).
std::string FormatPduRow(std::span<const uint8_t> row);
// The PDU as TracePDU shows it: a bind's or outbind's password as "*"s, so
// that the trace (which the log-files page serves) never holds it.
std::vector<uint8_t> PduForTrace(std::span<const uint8_t> pdu);

// printf into a string (for trace texts).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// errno, as the traces of failed socket calls report it.
unsigned long LastSocketError();

}  // namespace corvale
