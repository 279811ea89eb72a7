// The CIMD2 character set over the GSM default alphabet.
#include "outside/talvorn/cimd_text.h"

#include <array>

#include "codec/gsm_alphabet.h"

namespace talvorn {
namespace {

struct Combination {
  char first, second;
  uint8_t gsm;
};

constexpr std::array<Combination, 43> kCombinations{{
    {'O', 'a', 0x00},  {'L', '-', 0x01},  {'Y', '-', 0x03},  {'e', '`', 0x04},  {'e', '\'', 0x05}, {'u', '`', 0x06},
    {'i', '`', 0x07},  {'o', '`', 0x08},  {'C', ',', 0x09},  {'O', '/', 0x0B},  {'o', '/', 0x0C},  {'A', '*', 0x0E},
    {'a', '*', 0x0F},  {'g', 'd', 0x10},  {'-', '-', 0x11},  {'g', 'f', 0x12},  {'g', 'g', 0x13},  {'g', 'l', 0x14},
    {'g', 'o', 0x15},  {'g', 'p', 0x16},  {'g', 'i', 0x17},  {'g', 's', 0x18},  {'g', 't', 0x19},  {'g', 'x', 0x1A},
    {'X', 'X', 0x1B},  {'A', 'E', 0x1C},  {'a', 'e', 0x1D},  {'s', 's', 0x1E},  {'E', '\'', 0x1F}, {'q', 'q', 0x22},
    {'o', 'x', 0x24},  {'!', '!', 0x40},  {'A', '"', 0x5B},  {'O', '"', 0x5C},  {'N', '~', 0x5D},  {'U', '"', 0x5E},
    {'s', 'o', 0x5F},  {'?', '?', 0x60},  {'a', '"', 0x7B},  {'o', '"', 0x7C},  {'n', '~', 0x7D},  {'u', '"', 0x7E},
    {'a', '`', 0x7F},
}};

const Combination* CombinationOf(uint8_t gsm) {
  for (const Combination& c : kCombinations) {
    if (c.gsm == gsm) return &c;
  }
  return nullptr;
}

}  // namespace

// Converts to GSM first (cut to maxChars there), then writes each GSM code as either "_" plus the
// pair's two characters or its single Latin character. The output can reach three times the GSM
// length, so the reserve is only a starting size.
std::string CimdTextOfUTF8(std::string_view utf8, size_t maxChars, size_t* replaced) {
  std::string gsm = UTF8ToGSM(utf8, maxChars, replaced);
  std::string out;
  out.reserve(gsm.size() * 2);
  for (unsigned char g : gsm) {
    // Masking to seven bits keeps both lookups within the 128 codes of the alphabet.
    if (const Combination* c = CombinationOf(g & 0x7F)) {
      out.push_back('_');
      out.push_back(c->first);
      out.push_back(c->second);
    } else {
      // The rest of the alphabet is its Latin character ("$" for 0x02, LF, CR, ASCII).
      out.push_back(static_cast<char>(GSMToLatinTable[g & 0x7F]));
    }
  }
  return out;
}

std::string UTF8OfCimdText(std::string_view cimd) {
  std::string gsm;
  for (size_t i = 0; i < cimd.size(); ++i) {
    char ch = cimd[i];
    // A "_" needs two characters after it to start a combination; in "ab_O" (size 4, i = 2) the
    // test 4 < 4 fails, so the "_" is mapped as a plain character.
    if (ch == '_' && i + 2 < cimd.size()) {
      const Combination* found = nullptr;
      for (const Combination& c : kCombinations) {
        if (c.first == cimd[i + 1] && c.second == cimd[i + 2]) {
          found = &c;
          break;
        }
      }
      // With no match, only the "_" is mapped here; the two characters after it are read on the
      // next passes.
      if (found != nullptr) {
        gsm.push_back(static_cast<char>(found->gsm));
        // Together with the loop's ++i this steps over the whole three-character sequence.
        i += 2;
        continue;
      }
    }
    // The cast to unsigned char keeps bytes above 127 from giving a negative index.
    uint8_t g = LatinToGSMTable[static_cast<unsigned char>(ch)];
    gsm.push_back(static_cast<char>(g));
  }
  return GSMToUTF8(gsm);
}

}  // namespace talvorn
