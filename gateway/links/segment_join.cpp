// Joining the segments of a long message: the group is parsed from the
// opened file's name, the siblings are claimed like any queue file, and the
// texts are joined in sequence order.
#include "gateway/links/segment_join.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/hex.h"
#include "codec/udh.h"
#include "gateway/links/failed_message.h"
#include "gateway/links/segment_lock.h"
#include "codec/gsm_alphabet.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";

void CopyField(char* out, size_t size, std::string_view text) { CopyBounded(out, text, size); }

// The opened file's recipient is compared as it was queued: the pass has
// cleaned it since, the sibling's is as loaded.
bool SameMessage(const ClaimedMessage& m, const SMSMessageRecord& sibling) {
  return std::strcmp(m.record.SubmitUser, sibling.SubmitUser) == 0 &&
         std::strcmp(m.record.Sender, sibling.Sender) == 0 && m.recipientAsQueued == sibling.PhoneNumber;
}

}  // namespace

void ForEachUdhElement(std::string_view udhHex, size_t maxLength,
                       const std::function<void(std::span<const uint8_t> element)>& visit) {
  // The octets as far as the digits go (an odd last digit read alone).
  std::vector<uint8_t> octets;
  std::string_view cursor = udhHex;
  while (!cursor.empty() && IsHexDigit(cursor.front())) octets.push_back(ReadHexByte(cursor));
  udh::ForEachElement(octets, maxLength, [&visit](const udh::Element& e) { visit(e.octets); });
}

UdhPorts FindUdhPorts(std::string_view udhHex) {
  UdhPorts ports;
  ForEachUdhElement(udhHex, 99, [&ports](std::span<const uint8_t> e) {
    if (e.size() < 2) return;
    const udh::Element element{e[0], e[1], e.subspan(2), e};
    std::optional<udh::Ports> p = udh::ReadPorts(element);
    if (!p || !p->wide) return;
    if (p->destination) ports.destination = p->destination;
    if (p->originator) ports.originator = p->originator;
  });
  return ports;
}

std::string RemoveConcatElements(std::string_view udhHex) {
  std::vector<uint8_t> kept;
  ForEachUdhElement(udhHex, 149, [&kept](std::span<const uint8_t> e) {
    if (e[0] != udh::kConcat8 && e[0] != udh::kConcat16) kept.insert(kept.end(), e.begin(), e.end());
  });
  if (kept.empty()) return {};
  kept.insert(kept.begin(), static_cast<uint8_t>(kept.size()));
  return UpperHex(kept);
}

JoinResult JoinSegments(ClaimedMessage& m, HeldSegments& siblings, std::string& joined) {
  std::string_view name = m.fileName;
  size_t dot = name.rfind('.');
  std::string_view stem = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  size_t seqDash = stem.rfind('-');
  if (seqDash == std::string_view::npos || seqDash < 5) return JoinResult::NotJoined;
  size_t totalDash = stem.rfind('-', seqDash - 1);
  if (totalDash == std::string_view::npos || totalDash < 5) return JoinResult::NotJoined;
  size_t refDash = stem.rfind('-', totalDash - 1);
  if (refDash == std::string_view::npos || refDash < 4) return JoinResult::NotJoined;
  std::string_view ref = stem.substr(refDash + 1, totalDash - refDash - 1);
  unsigned total = ParseLeadingDecimal(stem.substr(totalDash + 1, seqDash - totalDash - 1));
  unsigned seq = ParseLeadingDecimal(stem.substr(seqDash + 1));
  if (ref.empty() || !std::all_of(ref.begin(), ref.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)); })) return JoinResult::NotJoined;
  if (total == 0 || seq == 0 || seq > total) return JoinResult::NotJoined;
  if (total > 255) return JoinResult::NotJoined;  // sent segment by segment
  fprintf(stderr, "Debug:  segCount=%u, segNum=%u\r\n", total, seq);
  std::string directory = m.path.substr(0, m.path.size() - m.fileName.size());
  std::string base(stem.substr(0, totalDash));
  std::vector<ClaimedMessage*> ordered(total + 1, nullptr);
  ordered[seq] = &m;
  for (unsigned i = 1; i <= total; ++i) {
    if (i == seq) continue;
    std::string siblingName = base + "-" + std::to_string(total) + "-" + std::to_string(i) + std::string(extension);
    std::string path = directory + siblingName;
    fprintf(stderr, "tempFilename=%s\r\n", path.c_str());
    auto s = std::make_unique<ClaimedMessage>();
    if (!s->claim.Claim(path, O_RDWR)) {
      siblings.clear();  // releases every taken sibling
      return JoinResult::Incomplete;
    }
    s->path = path;
    s->fileName = siblingName;
    s->account = m.account;
    s->localId = siblingName.substr(0, siblingName.rfind('.'));
    if (LoadSMSMessage(s->fd(), s->record, nullptr, s->claim.size()) != LoadOutcome::Message) {
      // Its own pass deals with a damaged part; the message waits for it.
      WriteDebugLogF(kTag, "Segment %s could not be loaded, not joined yet", path.c_str());
      siblings.clear();
      return JoinResult::Incomplete;
    }
    if (!SameMessage(m, s->record)) {
      // Segment names carry only recipient and reference: parts of another
      // account or sender are never joined in; each part goes on its own.
      WriteDebugLogF(kTag, "Segment %s belongs to another message, segments sent one by one", path.c_str());
      siblings.clear();
      return JoinResult::NotJoined;
    }
    ordered[i] = s.get();
    siblings.push_back(std::move(s));
  }
  SMSMessageRecord& r = m.record;
  std::string udh = RemoveConcatElements(r.UDH);
  bool unpack = IsGSM7BitDCS(r.DCS) && udh.empty();
  std::string data;
  for (unsigned i = 1; i <= total; ++i) {
    const SMSMessageRecord& part = ordered[i]->record;
    if (unpack) {
      data += UnpackGSM7HexToUTF8(part.Data, static_cast<unsigned>(strlen(part.UDH) / 2) % 7);
    } else {
      data += std::string_view(part.Data).substr(0, 8192);
    }
  }
  CopyField(r.UDH, sizeof r.UDH, udh);
  joined = data;
  data.resize(Utf8CutLength(data, sizeof r.Data - 1));
  CopyField(r.Data, sizeof r.Data, data);
  // A UDH left after the concatenation elements keeps the message binary;
  // unpacked text is not; otherwise the file's own flag stands.
  r.Binary = !udh.empty() ? 1 : unpack ? 0 : m.binaryAsLoaded;
  return JoinResult::Joined;
}

void RecordSiblingsSent(LinkThread& t, const OutcomeRules& rules, HeldSegments& siblings,
                        std::string_view senderUsed, std::string_view smscId) {
  for (auto& s : siblings) {
    s->senderUsed = senderUsed;
    RecordSiblingSent(rules, *s, smscId);
    ++t.passSent;
    ++t.directorySent;
  }
}

void SettleSiblings(HeldSegments siblings, Outcome outcome) {
  if (outcome != Outcome::Failed || siblings.empty()) return;  // released as they go
  for (auto& s : siblings) {
    if (!SaveFailedMessageCopy(s->fd(), s->path)) WriteDebugLogF(kTag, "Error:  could not copy %s", s->path.c_str());
    if (!TextStartsWithNoCase(s->account, kNotificationQueuePrefix)) {
      SubtractStatisticsCounter(kCounterSMSQSize, 1);
    }
    if (s->claim.DeleteSpentAndRelease() != SpentFile::Deleted) {
      WriteDebugLogF(kTag, "Error:  could not delete %s", s->path.c_str());
    }
  }
  RemoveSARLockIfDone(siblings.front()->fileName, siblings.front()->account);
}
