// UCP/EMI frames: STX, "TRN/LEN/O|R/OT/", fields separated by "/", a
// two-digit checksum, ETX. LEN counts every character between STX and ETX.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevik {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
// LEN has five digits: no frame is longer, with its STX and ETX.
constexpr size_t kMaxFrame = 99999 + 2;
// The least LEN a frame can carry: "00/00016/O/31/" and the checksum.
constexpr size_t kMinLen = 16;

struct UcpFrame {
  unsigned trn = 0;   // 00-99
  char kind = 'O';    // 'O' operation, 'R' result
  unsigned ot = 0;    // operation type
  std::vector<std::string> fields;

  // The field at i, "" when the frame has fewer.
  const std::string& Field(size_t i) const;
};

// The frame with its LEN and checksum filled in. Fields must not hold "/".
std::string EncodeFrame(unsigned trn, char kind, unsigned ot, const std::vector<std::string>& fields);
// Sum of the characters modulo 256, two upper-case hexadecimal digits.
std::string Checksum(std::string_view text);

enum class Take { kFrame, kNeedMore, kDropped };
// Takes the first frame off pending. Bytes before an STX are dropped; a
// frame whose LEN, ETX, checksum or header is wrong is dropped up to its
// end (kDropped, *why says what was wrong), and the caller goes on.
Take TakeFrame(std::string& pending, UcpFrame& out, std::string* raw = nullptr, std::string* why = nullptr);
// Parses the characters between STX and ETX.
bool ParseFrame(std::string_view inner, UcpFrame& out, std::string* why = nullptr);

}  // namespace brevik
