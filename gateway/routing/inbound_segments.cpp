// Segment files and their recombination. Segment files are written by every
// inbound thread of kinds 0 and 1 and combined only by the kind-1 thread, so
// no set is built twice; a segment another thread holds counts as missing.
#include "gateway/routing/inbound_segments.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "codec/hex.h"
#include "codec/udh.h"
#include "shared/frame/system_time.h"
#include "gateway/routing/inbound_files.h"
#include "platform/file_claim.h"
#include "platform/safe_open.h"
#include "codec/gsm_alphabet.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "RecombineSARMessages";
constexpr size_t kMaxHeaderOctets = 399;
constexpr size_t kSegmentDataChars = 1023;
constexpr size_t kSettleSegments = 192;  // segments held while their combined messages await one flush


// A listed name split as sender-REF-COUNT-NUMBER.SAR.
struct SegmentName {
  std::string sender, reference;  // as they stand in the name
  unsigned count = 0, number = 0;
};

bool ParseSegmentName(std::string_view name, SegmentName& out) {
  size_t dash = name.find('-');
  if (dash == std::string_view::npos) return false;
  out.sender = std::string(name.substr(0, dash));
  size_t pos = dash + 1, start = pos;
  while (pos < name.size() && IsHexDigit(name[pos])) ++pos;
  if (pos == start || pos - start > 4 || pos >= name.size() || name[pos] != '-') return false;
  out.reference = std::string(name.substr(start, pos - start));
  auto decimal = [&](unsigned& value) {
    size_t first = ++pos;
    uint64_t v = 0;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && pos - first < 6) v = v * 10 + (name[pos++] - '0');
    value = static_cast<unsigned>(v);
    return pos > first;
  };
  if (!decimal(out.count) || pos >= name.size() || name[pos] != '-') return false;
  if (!decimal(out.number)) return false;
  return TextEqualsNoCase(name.substr(pos), ".SAR");
}

std::string SegmentPath(const std::string& root, const SegmentName& set, unsigned number) {
  return root + set.sender + "-" + set.reference + "-" + std::to_string(set.count) + "-" + std::to_string(number) +
         ".SAR";
}

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// The piece of the combined text one segment gives.
std::string SegmentText(const SMSMessageRecord& r, bool gsm) {
  std::string_view data(r.Data);
  if (data.size() > kSegmentDataChars) data = data.substr(0, kSegmentDataChars);
  // Only packed septets are unpacked: a segment some link already stored as text stays text.
  if (r.UDH[0] != '\0' && gsm && r.Binary != 0) {
    return UnpackGSM7HexToUTF8(data, static_cast<unsigned>(std::string_view(r.UDH).size() / 2) % 7);
  }
  return std::string(data);
}

struct HeldSegment {
  FileClaim claim;
  std::string path;
  uint64_t size = 0;
};

// A combined message published but not yet known durable, with the segments
// it was built from, still held.
struct BuiltSet {
  std::vector<HeldSegment> segments;
  std::string combined;
  FlushTicket ticket = kNothingToFlush;
};

// Builds one set; false when it is incomplete or could not be written.
bool BuildSet(const std::string& root, const SegmentName& set, time_t listedWrite, time_t cutOff, BuiltSet& built) {
  std::vector<HeldSegment> segments(set.count);
  bool complete = true;
  for (unsigned n = 1; n <= set.count; ++n) {
    HeldSegment& s = segments[n - 1];
    s.path = SegmentPath(root, set, n);
    if (!ClaimInboundFile(s.claim, s.path)) {
      struct stat st {};
      if (listedWrite < cutOff && ::lstat(s.path.c_str(), &st) != 0) {
        if (PublishNewFile(s.path, {}) && ClaimInboundFile(s.claim, s.path)) {
          WriteDebugLogF(kTag, "Stopped waiting for %s", s.path.c_str());
        }
      }
      if (!s.claim.held()) complete = false;
    }
    if (s.claim.held()) s.size = s.claim.size();
  }
  if (!complete) return false;

  unsigned modelNumber = 0;
  for (unsigned n = 1; n <= set.count; ++n) {
    if (segments[n - 1].size != 0) {
      modelNumber = n;
      break;
    }
  }
  std::vector<std::unique_ptr<SMSMessageRecord>> records;
  for (HeldSegment& s : segments) {
    auto r = std::make_unique<SMSMessageRecord>();
    if (s.size == 0 || LoadSMSMessage(s.claim.fd(), *r, nullptr, s.size) != LoadOutcome::Message) *r = SMSMessageRecord{};
    records.push_back(std::move(r));
  }

  PendingFile combined = CreateQueueFile(GetSmsInBucketDirectory(), "in");
  if (!combined) return false;
  SMSMessageWriter w(MessageSection::Inbound);
  w.Add(QueueKey::Sender, set.sender);
  if (modelNumber != 0) {
    WriteDebugLogF(kTag, "First valid segment is %u", modelNumber);
    const SMSMessageRecord& m = *records[modelNumber - 1];
    if (m.PhoneNumber[0] != '\0') w.Add(QueueKey::PhoneNumber, m.PhoneNumber);
    if (m.ModemName[0] != '\0') w.Add(QueueKey::ModemName, m.ModemName);
    std::string header;
    const InboundUDH model = ParseInboundUDH(m.UDH);
    if (!model.parsed) {
      header = m.UDH;
    } else if (model.ports && (model.destinationPort != 0 || model.sourcePort != 0)) {
      header = udh::BuildHex({udh::PortsItem(static_cast<uint16_t>(model.destinationPort),
                                             static_cast<uint16_t>(model.sourcePort))});
    }
    if (!header.empty()) w.Add(QueueKey::UDH, header);
    if (m.PID != 0) w.Add(QueueKey::Pid, Hex2(m.PID));
    if (m.DCS != 0) w.Add(QueueKey::Dcs, Hex2(m.DCS));
    bool gsm = IsGSM7BitDCS(m.DCS);
    if (!gsm) w.Add(QueueKey::Binary, m.Binary != 0 ? "1" : "0");
    w.AddFlags(m.Flags & ~kMsgReplyRequested, m.ReceiptMessageId);
    std::string data;
    for (const auto& r : records) data += SegmentText(*r, gsm);
    // A set of many long segments may hold more than a message keeps: cut, never refuse,
    // or the set would be tried again at every pass.
    size_t limit = sizeof(SMSMessageRecord::Data) - 1;
    if (data.size() > limit) data.resize(gsm || m.Binary == 0 ? Utf8CutLength(data, limit) : (limit & ~size_t{1}));
    w.Add(QueueKey::Data, data);
  } else {
    w.Add(QueueKey::Data, "");
  }
  if (!w.ok() || !combined.Write(w.text()) || !combined.Publish()) {
    combined.Abandon();
    return false;
  }
  built.combined = combined.path();  // final once published
  WriteDebugLogF(kTag, "Created %s", built.combined.c_str());
  built.ticket = combined.ticket();
  built.segments = std::move(segments);
  return true;
}

// Waits for the flush of the built sets, then deletes their segments; a set
// whose flush failed is withdrawn and waits for a later pass. Returns the sets done.
size_t Settle(std::vector<BuiltSet>& pending) {
  std::vector<FlushTicket> tickets;
  for (const BuiltSet& b : pending) tickets.push_back(b.ticket);
  std::sort(tickets.begin(), tickets.end());
  tickets.erase(std::unique(tickets.begin(), tickets.end()), tickets.end());
  bool durable = true;
  for (FlushTicket t : tickets) durable = WaitForFlush(t) && durable;
  size_t done = 0;
  for (BuiltSet& b : pending) {
    if (!durable) {
      (void)DeleteIfUnheld(b.combined);
      continue;
    }
    for (HeldSegment& seg : b.segments) {
      if (!DeleteInboundFile(seg.claim)) WriteDebugLogF(kTag, "Error:  could not delete %s", seg.path.c_str());
    }
    AddStatisticsCounter(kCounterSMSInQSize, 1);
    ++done;
  }
  pending.clear();
  return done;
}

}  // namespace

InboundUDH ParseInboundUDH(std::string_view hex) {
  InboundUDH u;
  if (hex.size() < 2 || !IsHexDigit(hex[0]) || !IsHexDigit(hex[1])) return u;
  const std::vector<uint8_t> octets = OctetsFromHexPrefix(hex);
  if (octets.size() > kMaxHeaderOctets) return u;
  u.parsed = true;
  u.octets = static_cast<unsigned>(hex.size() / 2);
  // An element that runs past the header is not read, nor any after it.
  udh::ForEachElement(octets, SIZE_MAX, [&u](const udh::Element& e) {
    if (!e.Whole()) return false;
    if (std::optional<udh::Concat> c = udh::ReadConcat(e)) {
      u.concat = true;
      u.reference = c->reference;
      u.count = c->total;
      u.number = c->sequence;
    } else if (std::optional<udh::Ports> p = udh::ReadPorts(e); p && p->wide && p->destination) {
      u.ports = true;
      u.destinationPort = *p->destination;
      if (p->originator) u.sourcePort = *p->originator;
    }
    return true;
  });
  return u;
}

bool StoreInboundSegment(std::string_view content, std::string_view sender, const InboundUDH& udh,
                         FlushTicket& ticket, std::string& path) {
  WriteDebugLogF("ThreadProcessInboundSMS", "SAR Segment Reference = %X, Count = %u, Current = %u", udh.reference,
                 udh.count, udh.number);
  path = InboundSegmentFileName(GetSmsInDirectory(), sender, udh.reference, udh.count, udh.number);
  if (!CreateDirectoryPath(path)) return false;
  return PublishFile(path, content, &ticket);
}

size_t RecombineSARMessages() {
  time_t now = WallClockSeconds();
  time_t cutOff = now - kSegmentWaitMinutes * 60;
  std::string root = GetSmsInDirectory();
  UniqueFd dir = OpenDirectory(root);
  if (!dir.valid()) return 0;
  std::vector<std::string> names;
  {
    DirectoryReader reader(dir.get());
    DirectoryItem item;
    while (reader.Next(item)) {
      if (item.kind == EntryKind::File && MatchFilePattern("*.SAR", item.name)) names.push_back(item.name);
    }
  }
  size_t built = 0, heldSegments = 0;
  std::vector<BuiltSet> pending;
  for (const std::string& name : names) {
    if (StopRequested.load()) break;
    std::string path = root + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    SegmentName set;
    if (!ParseSegmentName(name, set) || set.count == 0 || set.number == 0 || set.number > set.count) {
      // Never part of a set: left to the operator rather than built from placeholders at every pass.
      std::string kept = path.substr(0, path.size() - 4) + ".SMS";
      if (::rename(path.c_str(), kept.c_str()) != 0) WriteDebugLogF(kTag, "Unable to rename %s", path.c_str());
      continue;
    }
    BuiltSet b;
    if (!BuildSet(root, set, st.st_mtime, cutOff, b)) continue;
    heldSegments += b.segments.size();
    pending.push_back(std::move(b));
    if (heldSegments >= kSettleSegments) {
      built += Settle(pending);
      heldSegments = 0;
    }
  }
  return built + Settle(pending);
}
