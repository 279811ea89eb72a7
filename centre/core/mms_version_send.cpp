// The walk over the first block uses the codec's value skipping and stops
// at the block's end: a field cut there, or no Content-Type inside it,
// leaves the PDU as it is stored.
#include "centre/core/mms_version_send.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "codec/mms_fields.h"
#include "codec/wsp_numbers.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_connection.h"
#include "shared/text/text_util.h"

namespace {

// The fields a retrieval confirmation keeps.
constexpr uint8_t kKept[] = {
    kMMSCc, kMMSContentType, kMMSDate, kMMSDeliveryReport, kMMSFrom, kMMSMessageClass, kMMSMessageId,
    kMMSMessageType, kMMSVersion, kMMSPriority, kMMSReadReport, kMMSSubject, kMMSTo, kMMSTransactionId,
    kMMSRetrieveStatus, kMMSRetrieveText, kMMSReplyCharging, kMMSReplyChargingDeadline, kMMSReplyChargingId,
    kMMSReplyChargingSize, kMMSPreviouslySentBy, kMMSPreviouslySentDate, kMMSMMState, kMMSMMFlags,
    kMMSDistributionIndicator, kMMSApplicId, kMMSReplyApplicId, kMMSAuxApplicInfo, kMMSContentClass,
    kMMSDrmContent, kMMSReplaceId,
};

// The highest field a phone of the version knows.
uint8_t HighestField(uint8_t version) {
  // Any octet other than 1.0 to 1.2, including 1.3 and unknown values, allows fields up to
  // Cancel-Status.
  switch (version) {
    case mms::kVersion10: return kMMSTransactionId;
    case mms::kVersion10 + 1: return kMMSPreviouslySentDate;
    case mms::kVersion10 + 2: return kMMSLimit;
    default: return kMMSCancelStatus;
  }
}

// A well-known field survives only when it is in kKept and no higher than the version's highest
// code. Application headers always pass.
bool Keeps(uint8_t code, uint8_t version) {
  if (code < 0x80) return true;  // an application header
  return code <= HighestField(version) && std::find(std::begin(kKept), std::end(kKept), code) != std::end(kKept);
}

// Offsets into the block, with end exclusive; code is the field's first octet.
struct FieldSpan {
  size_t start, end;
  uint8_t code;
};

// The fields up to and including Content-Type; empty when the walk leaves the block first.
std::vector<FieldSpan> WalkFields(std::span<const uint8_t> block) {
  std::vector<FieldSpan> fields;
  const uint8_t* const begin = block.data();
  const uint8_t* const end = begin + block.size();
  const uint8_t* p = begin;
  // A well-known field is a code octet of 0x80 or more followed by its value. An application
  // header is a NUL-ended name followed by a value, so the walk skips to the NUL first.
  while (p < end) {
    const uint8_t code = *p;
    const uint8_t* next;
    if (code >= 0x80) {
      next = SkipWSPValue(p + 1, end);
    } else {
      const uint8_t* nul = std::find(p, end, uint8_t{0});
      if (nul == end) return {};
      next = SkipWSPValue(nul + 1, end);
    }
    // Only Content-Type may reach the block's end, because nothing after it is walked. Any other
    // field there may be cut, so the whole walk is abandoned.
    if (next >= end && code != kMMSContentType) return {};
    fields.push_back({static_cast<size_t>(p - begin), static_cast<size_t>(next - begin), code});
    // Content-Type ends the header fields, and the body follows it.
    if (code == kMMSContentType) return fields;
    p = next;
  }
  return {};
}

}  // namespace

std::string_view MMSVersionName(uint8_t version) {
  switch (version) {
    case mms::kVersion10 + 3: return "1.3";
    case mms::kVersion10 + 2: return "1.2";
    case mms::kVersion10 + 1: return "1.1";
    default: return "1.0";
  }
}

VersionAdaptation AdaptMMSHeaderBlock(std::vector<uint8_t>& block, uint8_t version, bool stripFields) {
  VersionAdaptation result;
  std::vector<FieldSpan> fields = WalkFields(block);
  // An abandoned walk leaves the block untouched and walked false.
  if (fields.empty()) return result;
  result.walked = true;
  if (stripFields) {
    std::vector<uint8_t> kept;
    kept.reserve(block.size());
    for (const FieldSpan& f : fields) {
      if (Keeps(f.code, version)) {
        kept.insert(kept.end(), block.begin() + static_cast<long>(f.start), block.begin() + static_cast<long>(f.end));
      } else {
        // The removed octets are counted so the caller can shrink the Content-Length by the same
        // amount.
        result.removed += f.end - f.start;
      }
    }
    // The body and all other octets after Content-Type are copied unchanged.
    kept.insert(kept.end(), block.begin() + static_cast<long>(fields.back().end), block.end());
    block = std::move(kept);
    // Offsets moved, so the block is walked again before the version loop indexes it.
    fields = WalkFields(block);
  }
  for (const FieldSpan& f : fields) {
    // Only a two-octet MMS-Version (code plus short-integer) is rewritten.
    if (f.code != kMMSVersion || f.end != f.start + 2) continue;
    // Both values must be short-integers, so the field stays two octets and no offset moves. For
    // example, a stored 0x92 becomes 0x90 for a 1.0 phone.
    if ((block[f.start + 1] & 0x80) && (version & 0x80)) {
      block[f.start + 1] = version;
      result.versionSet = true;
    }
  }
  return result;
}

bool SendMMSFileSetVersion(net::Stream& stream, int fd, std::string_view headerText, uint8_t version,
                           const Deadline& deadline) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  std::string head(headerText);
  auto failed = [] {
    const unsigned error = static_cast<unsigned>(errno);
    WriteDebugLogF("SendAFile", "Error %08X (%u) sending response", error, error);
    return false;
  };
  // Version 0 sends the head and then the whole file, unchanged.
  if (version == 0) {
    SendFileLimits limits{size, deadline, true};
    return SendAFile(stream, fd, head.c_str(), limits) == 1;
  }
  // At most kVersionBlockBytes are read, and a smaller file is read whole.
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(size, kVersionBlockBytes)));
  size_t got = 0;
  while (got < block.size()) {
    // pread leaves the file offset alone. The remainder is sent from an explicit offset.
    const ssize_t n = ::pread(fd, block.data() + got, block.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file is shorter than fstat reported, so the send gives up.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  const size_t lengthAt = FindStringNoCase(head, "Content-Length:");
  const VersionAdaptation a = AdaptMMSHeaderBlock(block, version, lengthAt != std::string::npos);
  if (a.removed > 0) {
    WriteDebugLogF("SendMMSFileSetVersion", "Stripped unsupported header for MMS Version %s",
                   std::string(MMSVersionName(version)).c_str());
    char line[64];
    // For example, a 20000-octet PDU with 12 octets stripped advertises 19988. The replace drops
    // everything from Content-Length onward, and this line ends the head with its blank line.
    std::snprintf(line, sizeof line, "Content-Length: %llu\r\n\r\n",
                  static_cast<unsigned long long>(size - a.removed));
    head.replace(lengthAt, std::string::npos, line);
    WriteDebugLogF("SendMMSFileSetVersion", "%s", line);
  }
  if (a.versionSet)
    WriteDebugLogF("SendMMSFileSetVersion", "MMS Version %s", std::string(MMSVersionName(version)).c_str());
  const uint64_t from = std::min<uint64_t>(size, kVersionBlockBytes);
  // The head and the adapted block go out in one send.
  head.append(block.begin(), block.end());
  if (!SendOnStream(stream, head, deadline)) return failed();
  if (from == size) return true;
  // The rest of the file is sent from offset from, with no head.
  SendFileLimits rest{size - from, deadline, true, from};
  return SendAFile(stream, fd, nullptr, rest) == 1;
}
