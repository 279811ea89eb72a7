// Long received messages: the user data header as the inbound threads read
// it, the storing of a segment as an inbound segment file in the root of the
// inbound directory, and the recombination of complete (or given-up) sets
// into one received message. Used by the inbound SMS threads; only the
// thread of kind 1 recombines.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_publish.h"

// What a user data header (hex digit pairs) says: the first pair is the
// header length; elements 0x00 and 0x08 give a concatenation, 0x05 the ports.
struct InboundUDH {
  bool parsed = false;       // the first two characters are hex digits
  unsigned octets = 0;       // octets of the header text, length octet included
  bool concat = false;       // a concatenation element was present
  uint32_t reference = 0;    // 8 bits (element 0x00) or 16 bits (0x08)
  unsigned count = 0;
  unsigned number = 0;
  bool ports = false;        // a port element was present
  unsigned destinationPort = 0;
  unsigned sourcePort = 0;
  // A segment of a set: count and number not 0 and number not above count.
  // Anything else is an ordinary message.
  bool IsSegment() const { return concat && count != 0 && number != 0 && number <= count; }
};
InboundUDH ParseInboundUDH(std::string_view udhHex);

// Stores a segment: a byte copy of the inbound file's content under its
// segment name, replacing an earlier copy of the same segment. False when
// it could not be written; ticket receives the flush ticket, path the name.
[[nodiscard]] bool StoreInboundSegment(std::string_view content, std::string_view sender, const InboundUDH& udh,
                                       FlushTicket& ticket, std::string& path);

// How long a set waits for missing segments.
constexpr int kSegmentWaitMinutes = 30;

// Builds every set of "*.SAR" files in the root of the inbound directory that
// is complete, or whose listed segment was last written before the cut-off
// (missing segments then count as empty), into one new ".in" file. Names that
// are not segment names are renamed ".SMS". Returns the messages built.
size_t RecombineSARMessages();
