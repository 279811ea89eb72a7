// A stored MMS PDU sent to the phone that retrieves it, fitted to the phone's
// MMS version: the fields a retrieval confirmation may not carry, or the
// version does not know, removed, the version field set, the answer's
// Content-Length corrected. Used by the centre's retrieval server.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"
#include "platform/stream.h"

// The PDU's first 16 KB are adapted; a header block longer than that goes unchanged.
inline constexpr size_t kVersionBlockBytes = 16384;

// What the adaptation of a first block did.
struct VersionAdaptation {
  bool walked = false;     // the fields up to Content-Type lay inside the block
  size_t removed = 0;      // octets of fields removed
  bool versionSet = false; // the MMS-Version value was set
};
// Adapts block (the PDU's first octets) in place for a phone of the version
// octet (0x90 = 1.0 ...); stripFields off keeps every field (no
// Content-Length to correct). Nothing changes unless the walk reaches Content-Type.
VersionAdaptation AdaptMMSHeaderBlock(std::vector<uint8_t>& block, uint8_t version, bool stripFields);
// "1.0" ... "1.3" for a version octet.
std::string_view MMSVersionName(uint8_t version);

// Sends headerText (an answer's head ending in its Content-Length line) and
// the open file's PDU; version 0 sends both unchanged. Fields are removed
// only when headerText has a Content-Length, which is then rewritten with the
// new size and the head closed. True when everything was sent by the deadline.
[[nodiscard]] bool SendMMSFileSetVersion(net::Stream& stream, int fileDescriptor, std::string_view headerText,
                                         uint8_t version, const Deadline& deadline);
