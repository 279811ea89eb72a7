// Bounded fuzz-style test over the decoders that read bytes from the network:
// the WSP/MMS decoders, the septet unpacker and the GSM, UCS-2 and code-page
// readers. Random and truncated input with a fixed seed; every input lives in
// a heap block of exactly its size so that the sanitizers see any overrun.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shared/encoding/code_pages.h"
#include "shared/text/date_parse.h"
#include "codec/gsm_alphabet.h"
#include "shared/encoding/unicode_check.h"
#include "codec/wsp_numbers.h"

namespace {

// The seed is fixed, so every run feeds the same inputs and any failure reproduces.
constexpr int kRounds = 4000;

// A heap block of exactly n bytes (no terminator, no spare capacity).
class ExactBlock {
 public:
  // A zero-size block still allocates one byte, so data() is never null, but size_ stays 0 and
  // begin() equals end().
  explicit ExactBlock(size_t n) : data_(new uint8_t[n ? n : 1]), size_(n) {}
  uint8_t* data() { return data_.get(); }
  const uint8_t* begin() const { return data_.get(); }
  const uint8_t* end() const { return data_.get() + size_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> span() const { return {begin(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(begin()), size_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_;
};

class Fuzz : public ::testing::Test {
 protected:
  std::mt19937 rng{20240611u};
  // The range is inclusive: Size(48) gives 0 to 48 bytes, so empty input is tested as well.
  size_t Size(size_t max) { return std::uniform_int_distribution<size_t>(0, max)(rng); }
  uint8_t Byte() { return static_cast<uint8_t>(rng()); }
  // Bytes biased towards the interesting WSP ranges.
  ExactBlock RandomWSP(size_t n) {
    ExactBlock b(n);
    for (size_t i = 0; i < n; ++i) {
      // Each byte falls into one of four classes with equal odds.
      switch (rng() % 4) {
        case 0: b.data()[i] = static_cast<uint8_t>(rng() % 0x20); break;     // lengths, 0x1F
        case 1: b.data()[i] = static_cast<uint8_t>(0x80 | (rng() % 0x40)); break;  // codes, short values
        case 2: b.data()[i] = static_cast<uint8_t>('a' + rng() % 26); break;  // text
        default: b.data()[i] = Byte(); break;
      }
    }
    return b;
  }
  // An empty alphabet means any byte value.
  ExactBlock RandomText(size_t n, std::string_view alphabet) {
    ExactBlock b(n);
    for (size_t i = 0; i < n; ++i)
      b.data()[i] = alphabet.empty() ? Byte() : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
    return b;
  }
};

TEST_F(Fuzz, WSPDecodersStayInsideTheirBuffer) {
  for (int round = 0; round < kRounds; ++round) {
    const ExactBlock b = RandomWSP(Size(48));
    using Decoder = uint32_t (*)(const uint8_t*&, const uint8_t*);
    for (Decoder decode : {static_cast<Decoder>(DecodeLongInteger), static_cast<Decoder>(DecodeIntegerValue),
                           static_cast<Decoder>(DecodeUintvar), static_cast<Decoder>(DecodeValueLength)}) {
      const uint8_t* cursor = b.begin();
      // Each call must consume at least one byte and stay within end. A decoder that did not
      // advance would make this loop spin forever.
      while (cursor < b.end()) {
        const uint8_t* before = cursor;
        decode(cursor, b.end());
        ASSERT_GT(cursor, before);
        ASSERT_LE(cursor, b.end());
      }
      // A call with the cursor already at end must read nothing and leave the cursor where it is.
      decode(cursor, b.end());  // at the end: nothing read
      ASSERT_EQ(cursor, b.end());
    }
    for (const uint8_t* cursor = b.begin(); cursor < b.end();) {
      // SkipWSPValue returns the next position rather than moving a reference, so the loop
      // advances by its result.
      const uint8_t* next = SkipWSPValue(cursor, b.end());
      ASSERT_GT(next, cursor);
      ASSERT_LE(next, b.end());
      cursor = next;
    }
    // The code list ends with one random byte per round, next to fixed MMS field codes.
    for (uint8_t code : {uint8_t{kMMSTo}, uint8_t{kMMSContentType}, uint8_t{kMMSFrom}, uint8_t{0x80}, Byte()}) {
      const auto field = FindMMSHeaderField(b.span(), code);
      // An empty span means not found. A found field lies inside the block and starts with its own
      // code byte.
      if (!field.empty()) {
        ASSERT_GE(field.data(), b.begin());
        ASSERT_LE(field.data() + field.size(), b.end());
        ASSERT_EQ(field[0], code);
      }
      // The output buffer has 0 to 16 bytes, so a field longer than the buffer must report a
      // length that still fits.
      ExactBlock out(Size(16));
      size_t length = 0;
      if (GetMMSHeaderField(b.span(), code, std::span<uint8_t>(out.data(), out.size()), length)) {
        ASSERT_LE(length, out.size());
      }
    }
  }
}

TEST_F(Fuzz, TruncatedMMSBlocksAndIntegers) {
  std::vector<uint8_t> pdu = {0x8C, 0x80, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x97, '+', '1', 0x00, 0x89, 0x03, 0x80, 'x', 0x00};
  // A length of 300 needs the long value-length form, because WSP keeps the one-byte form for
  // lengths up to 30. The cuts below therefore also land inside that length prefix.
  EncodeValueLength(300, pdu);
  pdu.resize(pdu.size() + 300, 0x55);
  pdu.push_back(kMMSContentType);
  EncodeValueLength(40, pdu);
  pdu.resize(pdu.size() + 40, 0x66);
  // The edge values sit at the encodings' size boundaries: 127/128 for a one-byte uintvar, 0xFFFF,
  // and the full 32 bits.
  for (uint32_t v : {0u, 127u, 128u, 300u, 0xFFFFu, 0xFFFFFFFFu}) {
    EncodeIntegerValue(v, pdu);
    EncodeUintvar(v, pdu);
    EncodeLongInteger(v, pdu);
  }
  // Every prefix length from 0 to the full PDU is tried, so each field and integer is cut at every
  // byte.
  for (size_t n = 0; n <= pdu.size(); ++n) {
    ExactBlock b(n);
    std::copy_n(pdu.begin(), n, b.data());
    for (uint8_t code = 0x80; code < 0xA2; ++code) {
      const auto field = FindMMSHeaderField(b.span(), code);
      ASSERT_LE(field.data() + field.size(), b.end());
    }
    // This loop and the one below only end if each call advances, so a stuck decoder shows up as a
    // hang.
    for (const uint8_t* cursor = b.begin(); cursor < b.end();) cursor = SkipWSPValue(cursor, b.end());
    const uint8_t* cursor = b.begin();
    while (cursor < b.end()) DecodeIntegerValue(cursor, b.end());
  }
}

TEST_F(Fuzz, SeptetUnpackerAndGSMReaders) {
  for (int round = 0; round < kRounds; ++round) {
    const unsigned phase = static_cast<unsigned>(rng() % 14);
    // One round in three uses arbitrary bytes instead of hex digits.
    const ExactBlock hex = RandomText(Size(40), round % 3 == 0 ? "" : "0123456789abcdefABCDEF");
    const std::string gsm = UnpackGSM7Hex(hex.view(), phase, Size(60));
    for (char c : gsm) ASSERT_LT(static_cast<uint8_t>(c), 0x80);
    ExactBlock area(Size(20));
    const size_t count = UnpackGSM7Hex(hex.view(), std::span<char>(reinterpret_cast<char*>(area.data()), area.size()), phase);
    // An empty area gets no check. Otherwise the count stays below the size, which leaves room for
    // a terminator.
    if (area.size() > 0) {
      ASSERT_LT(count, area.size());
    }
    UnpackGSM7HexToUTF8(hex.view(), phase);
    UnpackGSM7HexToLatin1(hex.view(), phase);
    UCS2HexToUTF8(hex.view());

    const ExactBlock bytes = RandomText(Size(40), "");
    GSMToUTF8(bytes.view());
    GSMToLatin1(bytes.view());
    ExactBlock gsmOut(Size(24));
    ASSERT_LE(UTF8ToGSM(bytes.view(), std::span<char>(reinterpret_cast<char*>(gsmOut.data()), gsmOut.size()), Size(30)),
              gsmOut.size());
    ASSERT_LE(Latin1ToGSM(bytes.view(), std::span<char>(reinterpret_cast<char*>(gsmOut.data()), gsmOut.size())),
              gsmOut.size());
    std::vector<char16_t> units(Size(16));
    UTF8ToUCS2(bytes.view(), std::span<char16_t>(units));
    const std::u16string wide = UTF8ToUCS2(bytes.view());
    ExactBlock utf8(Size(24));
    UCS2ToUTF8(wide, std::span<char>(reinterpret_cast<char*>(utf8.data()), utf8.size()));
    UTF8StringRequiresUnicodeEncoding(FoldGreekCapitals(bytes.view()));
    SYSTEMTIME t;
    ParseHTTPDate(bytes.view(), t);
    // Whatever the bytes, the month stays within 1 to 12.
    ASSERT_GE(t.wMonth, 1);
    ASSERT_LE(t.wMonth, 12);

    // In-place routines over an unterminated area.
    ExactBlock inPlace(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), inPlace.data());
    FoldGreekCapitals(reinterpret_cast<char*>(inPlace.data()), inPlace.size());
    static constexpr unsigned kPages[] = {1252, 932, 1255, 50220, 65001, 4242};
    const unsigned cp = kPages[rng() % std::size(kPages)];
    // The area is restored before each routine, because the previous one may have rewritten it.
    std::copy(bytes.begin(), bytes.end(), inPlace.data());
    ConvertToUTF8(reinterpret_cast<char*>(inPlace.data()), inPlace.size(), cp);
    std::copy(bytes.begin(), bytes.end(), inPlace.data());
    (void)UTF8ToLocalString(reinterpret_cast<char*>(inPlace.data()), inPlace.size(), cp);  // only must not crash

    // Packing round trip (a last "@" on a septet boundary reads as padding).
    std::string septets;
    // The septet text holds 0 to 30 septets, each a value from 0 to 127.
    for (size_t i = Size(30); i > 0; --i) septets.push_back(static_cast<char>(rng() % 128));
    // Empty texts and texts ending in septet 0 are skipped, since the round trip is only required
    // for the other texts.
    if (!septets.empty() && septets.back() != 0) {
      ASSERT_EQ(UnpackGSM7Hex(PackGSM7Hex(septets, phase), phase), septets);
    }
  }
}

}  // namespace
