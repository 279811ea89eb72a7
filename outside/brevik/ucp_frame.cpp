// UCP/EMI framing. Bytes come from the network: every length is checked
// against the text before it is used, and nothing is read past the data.
#include "outside/brevik/ucp_frame.h"

#include <cstdio>

#include "outside/smsc_client/frame_text.h"

namespace brevik {
namespace {

// Demands exactly count characters, so "7" is not a valid two-digit TRN.
bool Digits(std::string_view s, size_t count) { return s.size() == count && smsc_client::AllDigits(s); }

unsigned Number(std::string_view s) { return smsc_client::DecimalOf(s); }

void SetWhy(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
}

}  // namespace

const std::string& UcpFrame::Field(size_t i) const {
  // Static, so the returned reference outlives the call; missing trailing fields read as "".
  static const std::string empty;
  return i < fields.size() ? fields[i] : empty;
}

std::string Checksum(std::string_view text) { return smsc_client::Checksum(text); }

std::string EncodeFrame(unsigned trn, char kind, unsigned ot, const std::vector<std::string>& fields) {
  std::string data;
  // Every field, the last included, is followed by "/", which ParseFrame requires before the
  // checksum.
  for (const std::string& f : fields) {
    data += f;
    data += '/';
  }
  // "TT/LLLLL/K/OT/" is 14 characters, the checksum 2.
  size_t len = 14 + data.size() + 2;
  char head[32];
  // The modulo keeps each width fixed: TRN 123 prints as "23". For fields {"A","B"}, data is
  // "A/B/", so LEN is 14+4+2 = 20, printed "00020".
  std::snprintf(head, sizeof head, "%02u/%05zu/%c/%02u/", trn % 100, len % 100000, kind, ot % 100);
  std::string body = head + data;
  // The checksum covers the header and fields but not STX.
  return std::string(1, kStx) + body + Checksum(body) + kEtx;
}

bool ParseFrame(std::string_view inner, UcpFrame& out, std::string* why) {
  if (inner.size() < kMinLen) return SetWhy(why, "frame too short"), false;
  // An STX or ETX inside the header would mean another frame boundary, so it is refused before any
  // digit is read.
  if (inner.substr(0, 9).find_first_of("\x02\x03") != std::string_view::npos || inner[2] != '/' || inner[8] != '/' ||
      !Digits(inner.substr(0, 2), 2) || !Digits(inner.substr(3, 5), 5)) {
    return SetWhy(why, "bad header"), false;
  }
  // LEN must equal the inner size exactly, so the checksum position is known.
  if (Number(inner.substr(3, 5)) != inner.size()) return SetWhy(why, "length does not match LEN"), false;
  std::string_view body = inner.substr(0, inner.size() - 2);
  std::string_view sum = inner.substr(inner.size() - 2);
  if (!smsc_client::ChecksumMatches(sum, body)) return SetWhy(why, "bad checksum"), false;
  if (body.back() != '/') return SetWhy(why, "no separator before the checksum"), false;
  if (body.size() < 14 || (body[9] != 'O' && body[9] != 'R') || body[10] != '/' || !Digits(body.substr(11, 2), 2) ||
      body[13] != '/') {
    return SetWhy(why, "bad header"), false;
  }
  out.trn = Number(body.substr(0, 2));
  out.kind = body[9];
  out.ot = Number(body.substr(11, 2));
  out.fields.clear();
  std::string_view data = body.substr(14);
  size_t start = 0;
  // Empty fields are kept: data "A//B/" gives "A", "" and "B".
  while (start < data.size()) {
    size_t slash = data.find('/', start);
    if (slash == std::string_view::npos) break;  // the last character is "/"
    out.fields.emplace_back(data.substr(start, slash - start));
    start = slash + 1;
  }
  return true;
}

Take TakeFrame(std::string& pending, UcpFrame& out, std::string* raw, std::string* why) {
  size_t stx = pending.find(kStx);
  if (stx == std::string::npos) {
    pending.clear();
    return Take::kNeedMore;
  }
  pending.erase(0, stx);
  // STX and "TT/LLLLL/" tell the length.
  if (pending.size() < 10) return Take::kNeedMore;
  std::string_view head(pending.data() + 1, 9);
  if (head[2] != '/' || head[8] != '/' || !Digits(head.substr(0, 2), 2) || !Digits(head.substr(3, 5), 5) ||
      Number(head.substr(3, 5)) < kMinLen) {
    // Not a frame start: look for the next STX.
    pending.erase(0, 1);
    SetWhy(why, "bad header");
    return Take::kDropped;
  }
  size_t len = Number(head.substr(3, 5));
  // The whole frame is STX, LEN characters and ETX, so ETX sits at index LEN+1. With LEN 20 it is
  // at 21, and 22 bytes are needed.
  if (pending.size() < len + 2) {
    // A new STX inside the announced length means this frame was cut short.
    size_t next = pending.find(kStx, 1);
    if (next != std::string::npos) {
      pending.erase(0, next);
      SetWhy(why, "truncated frame");
      return Take::kDropped;
    }
    return Take::kNeedMore;
  }
  if (pending[len + 1] != kEtx) {
    pending.erase(0, 1);
    SetWhy(why, "no ETX where LEN ends the frame");
    return Take::kDropped;
  }
  std::string_view inner(pending.data() + 1, len);
  bool ok = ParseFrame(inner, out, why);
  // Filled before the erase and also for frames ParseFrame rejects, so the caller can log the
  // bytes of a dropped frame.
  if (raw != nullptr) raw->assign(pending, 0, len + 2);
  pending.erase(0, len + 2);
  return ok ? Take::kFrame : Take::kDropped;
}

}  // namespace brevik
