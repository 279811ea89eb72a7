// CIMD2 framing. Bytes come from the network: nothing is read past the
// frame and no value is longer than its frame.
#include "outside/talvorn/cimd_frame.h"

#include <algorithm>
#include <cstdio>

#include "outside/smsc_client/frame_text.h"

namespace talvorn {
namespace {

using smsc_client::AllDigits;
unsigned Number(std::string_view s) { return smsc_client::DecimalOf(s); }

// Fail always returns false, so a parser can record the reason and fail in one statement. why may
// be null.
bool Fail(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

// With duplicate codes the first one wins. An absent code yields an empty string and sets found to
// false.
std::string CimdFrame::Param(unsigned code, bool* found) const {
  for (const auto& [c, v] : params) {
    if (c == code) {
      if (found != nullptr) *found = true;
      return v;
    }
  }
  if (found != nullptr) *found = false;
  return {};
}

std::string Checksum(std::string_view text) { return smsc_client::Checksum(text); }

std::string EncodeFrame(unsigned op, unsigned packet, const std::vector<std::pair<unsigned, std::string>>& params) {
  char head[16];
  // The modulo keeps the widths fixed: op 3 and packet 5 give STX "03:005" TAB.
  std::snprintf(head, sizeof head, "%c%02u:%03u%c", kStx, op % 100, packet % 1000, kTab);
  std::string body = head;
  for (const auto& [code, value] : params) {
    char name[8];
    // Each parameter code gets three digits and a colon, so code 21 becomes "021:".
    std::snprintf(name, sizeof name, "%03u:", code % 1000);
    body += name;
    for (char c : value) {
      // A TAB, STX or ETX inside a value would end the frame early.
      if (c != kTab && c != kStx && c != kEtx) body.push_back(c);
    }
    body.push_back(kTab);
  }
  // The checksum covers everything from STX through the last TAB.
  return body + Checksum(body) + kEtx;
}

bool ParseFrame(std::string_view inner, CimdFrame& out, std::string* why) {
  size_t tab = inner.find(kTab);
  // The first TAB must sit at index 6, right after the two-digit op, the colon and the three-digit
  // packet.
  if (tab != 6 || inner[2] != ':' || !AllDigits(inner.substr(0, 2)) || !AllDigits(inner.substr(3, 3))) {
    return Fail(why, "bad header");
  }
  size_t lastTab = inner.rfind(kTab);
  // Whatever follows the last TAB is the checksum field. An empty one is accepted without
  // checking.
  std::string_view sum = inner.substr(lastTab + 1);
  if (!sum.empty()) {
    if (sum.size() != 2) return Fail(why, "bad checksum field");
    // STX is put back in front because the inner text excludes it, while EncodeFrame sums from
    // STX.
    if (!smsc_client::ChecksumMatches(sum, std::string(1, kStx) + std::string(inner.substr(0, lastTab + 1)))) {
      return Fail(why, "bad checksum");
    }
  }
  out.op = Number(inner.substr(0, 2));
  out.packet = Number(inner.substr(3, 3));
  out.params.clear();
  size_t start = tab + 1;
  while (start <= lastTab && start < inner.size()) {
    size_t end = inner.find(kTab, start);
    std::string_view item = inner.substr(start, end - start);
    start = end + 1;
    // Empty items between doubled TABs are skipped.
    if (item.empty()) continue;
    if (item.size() < 4 || item[3] != ':' || !AllDigits(item.substr(0, 3))) return Fail(why, "bad parameter");
    out.params.emplace_back(Number(item.substr(0, 3)), std::string(item.substr(4)));
  }
  return true;
}

Take TakeFrame(std::string& pending, CimdFrame& out, std::string* raw, std::string* why) {
  size_t stx = pending.find(kStx);
  if (stx == std::string::npos) {
    // Bytes with no STX can never start a frame, so they are discarded.
    pending.clear();
    return Take::kNeedMore;
  }
  pending.erase(0, stx);
  size_t etx = pending.find(kEtx, 1);
  size_t next = pending.find(kStx, 1);
  // Whichever comes first, an ETX or a new STX, ends the current frame.
  size_t end = std::min(etx, next);
  // Whatever ends it, a frame longer than the bound is none the peer may send.
  if ((end == std::string::npos && pending.size() > kMaxFrame) || (end != std::string::npos && end + 1 > kMaxFrame)) {
    Fail(why, "frame longer than the bound");
    return Take::kOverflow;
  }
  if (end == std::string::npos) return Take::kNeedMore;
  if (next < etx) {
    // The new STX is kept so the next call starts the following frame there.
    pending.erase(0, next);
    Fail(why, "truncated frame");
    return Take::kDropped;
  }
  std::string_view inner(pending.data() + 1, etx - 1);
  bool ok = ParseFrame(inner, out, why);
  // raw holds the frame from STX to ETX even when parsing fails, so dropped frames can be traced.
  if (raw != nullptr) raw->assign(pending, 0, etx + 1);
  pending.erase(0, etx + 1);
  return ok ? Take::kFrame : Take::kDropped;
}

}  // namespace talvorn
