// CIMD2 frames: STX, "oo:nnn" (operation code, packet number), TAB, then
// "ppp:value" parameters each ended by TAB, a two-digit checksum (optional
// on receipt) and ETX.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvorn {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kTab = 0x09;
// No frame of the protocol comes near this; a longer one is not a frame.
constexpr size_t kMaxFrame = 8192;

struct CimdFrame {
  unsigned op = 0;
  unsigned packet = 0;
  std::vector<std::pair<unsigned, std::string>> params;

  // The value of parameter code, "" when absent (found false).
  std::string Param(unsigned code, bool* found = nullptr) const;
};

// The frame with its checksum.
std::string EncodeFrame(unsigned op, unsigned packet, const std::vector<std::pair<unsigned, std::string>>& params);
// Sum of the characters modulo 256, two upper-case hexadecimal digits.
std::string Checksum(std::string_view text);

enum class Take { kFrame, kNeedMore, kDropped, kOverflow };
// Takes the first frame off pending. Bytes before an STX are dropped; a
// frame with a wrong checksum or header, or cut short by a new STX, is
// dropped (kDropped, *why tells). kOverflow: more than kMaxFrame bytes
// without an ETX; the caller drops the connection.
Take TakeFrame(std::string& pending, CimdFrame& out, std::string* raw = nullptr, std::string* why = nullptr);
// Parses the characters between STX and ETX.
bool ParseFrame(std::string_view inner, CimdFrame& out, std::string* why = nullptr);

}  // namespace talvorn
