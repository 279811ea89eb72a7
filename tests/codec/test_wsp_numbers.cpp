// Tests of the WSP integer codecs, value skipping, MMS header field search and
// the assigned-number lookups (the wsp_numbers module).
#include "codec/wsp_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(void (*encoder)(uint32_t, std::vector<uint8_t>&), uint32_t value) {
  Bytes out;
  encoder(value, out);
  return out;
}

// Each row gives one encoder, a value and the exact octets expected. Integer values up to 126 take
// one octet with the high bit set, so 126 becomes 0xFE, while 127 already needs the long form 01
// 7F. Long integers are a count octet followed by big-endian octets, and zero still takes one
// octet. Uintvars carry 7 bits per octet, with the high bit set on every octet except the last.
// Value lengths up to 30 take one octet; from 31 they are 0x1F followed by a uintvar.
TEST(WSPIntegers, EncodingsOfTheTable) {
  struct Case {
    const char* kind;
    void (*encoder)(uint32_t, std::vector<uint8_t>&);
    uint32_t value;
    Bytes bytes;
  };
  // Worked uintvar: 0x3FFF is 127*128 + 127, so it encodes as 0xFF (more follows, 127) then 0x7F
  // (last, 127).
  const std::vector<Case> cases = {
      {"integer", EncodeIntegerValue, 0, {0x80}},
      {"integer", EncodeIntegerValue, 126, {0xFE}},
      {"integer", EncodeIntegerValue, 127, {0x01, 0x7F}},
      {"integer", EncodeIntegerValue, 256, {0x02, 0x01, 0x00}},
      {"long", EncodeLongInteger, 0, {0x01, 0x00}},
      {"long", EncodeLongInteger, 255, {0x01, 0xFF}},
      {"long", EncodeLongInteger, 0x10000, {0x03, 0x01, 0x00, 0x00}},
      {"long", EncodeLongInteger, 0xFFFFFFFF, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"uintvar", EncodeUintvar, 0, {0x00}},
      {"uintvar", EncodeUintvar, 127, {0x7F}},
      {"uintvar", EncodeUintvar, 128, {0x81, 0x00}},
      {"uintvar", EncodeUintvar, 0x3FFF, {0xFF, 0x7F}},
      {"uintvar", EncodeUintvar, 0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"length", EncodeValueLength, 30, {0x1E}},
      {"length", EncodeValueLength, 31, {0x1F, 0x1F}},
      {"length", EncodeValueLength, 256, {0x1F, 0x82, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.encoder, c.value), c.bytes) << c.kind << " " << c.value;
    // Read back with the matching decoder, which stops exactly after it.
    const uint8_t* cursor = c.bytes.data();
    const uint8_t* end = cursor + c.bytes.size();
    uint32_t back = 0;
    // The kind string picks the decoder. A kind that matches none of the four leaves back at 0,
    // and the checks below then fail.
    if (std::string(c.kind) == "integer") back = DecodeIntegerValue(cursor, end);
    if (std::string(c.kind) == "long") back = DecodeLongInteger(cursor, end);
    if (std::string(c.kind) == "uintvar") back = DecodeUintvar(cursor, end);
    if (std::string(c.kind) == "length") back = DecodeValueLength(cursor, end);
    EXPECT_EQ(back, c.value) << c.kind;
    EXPECT_EQ(cursor, end) << c.kind;
  }
}

// The bounded-buffer encoders return false when the value does not fit. In that case they move
// neither the position nor any octet of the area.
TEST(WSPIntegers, BoundedBuffersAndTruncatedInput) {
  uint8_t area[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  size_t position = 2;
  EXPECT_FALSE(EncodeLongInteger(256, area, position));  // needs three octets
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(area[2], 0xAA);
  // 128 as a uintvar is 81 00, which fills slots 2 and 3 exactly and leaves the position at 4.
  EXPECT_TRUE(EncodeUintvar(128, area, position));
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(area[2], 0x81);
  // The area is now full, so even a one-octet value is refused.
  EXPECT_FALSE(EncodeIntegerValue(1, area, position));
  position = 9;  // beyond the area
  EXPECT_FALSE(EncodeValueLength(1, area, position));

  // A value cut by the end is read as far as it goes; the cursor stops at the end.
  const Bytes cut = {0x04, 0x01, 0x02};
  const uint8_t* cursor = cut.data();
  // The count 0x04 announces four octets but only two follow. Those two are still read as 0x0102.
  EXPECT_EQ(DecodeLongInteger(cursor, cut.data() + cut.size()), 0x0102u);
  EXPECT_EQ(cursor, cut.data() + cut.size());
  // Every octet here has its continuation bit set, so the decoder can only stop at the end.
  const Bytes endless = {0x81, 0x80, 0x80};
  cursor = endless.data();
  DecodeUintvar(cursor, endless.data() + endless.size());
  EXPECT_EQ(cursor, endless.data() + endless.size());
  cursor = endless.data();
  // Empty input yields 0 and leaves the cursor where it was.
  EXPECT_EQ(DecodeIntegerValue(cursor, cursor), 0u);  // empty buffer
  EXPECT_EQ(cursor, endless.data());

  // Longer values keep their low 32 bits.
  const Bytes wide = {0x06, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x99};
  cursor = wide.data();
  // Six value octets are all consumed, and the result is their last four, 0x33445566. The cursor
  // then rests on the trailing 0x99.
  EXPECT_EQ(DecodeLongInteger(cursor, wide.data() + wide.size()), 0x33445566u);
  EXPECT_EQ(*cursor, 0x99);
  const Bytes longUintvar = {0x81, 0x80, 0x80, 0x80, 0x80, 0x01};
  cursor = longUintvar.data();
  EXPECT_EQ(DecodeUintvar(cursor, longUintvar.data() + longUintvar.size()), 0x1u);  // 2^35 + 1 cut to 32 bits
}

// The wide decoders return an optional 64-bit value. A value that is cut, empty or longer than
// five octets gives nullopt, yet the cursor still passes over the octets that were read.
TEST(WSPWideLengths, TellValuesAbove32BitsApart) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<uint64_t> value;
    size_t consumed;
  };
  // 2^32 + 10 traced: 0x90 carries 16 in the top group, and 16 << 28 is 2^32. The three 0x80
  // octets add nothing, and the final 0x0A adds 10.
  const std::vector<Case> uintvars = {
      {"one octet", {0x05, 0x99}, 5, 1},
      {"two octets", {0x82, 0x00}, 256, 2},
      {"2^32 + 10 in five octets", {0x90, 0x80, 0x80, 0x80, 0x0A}, (uint64_t{1} << 32) + 10, 5},
      {"largest five-octet value", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, (uint64_t{1} << 35) - 1, 5},
      {"six octets", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::nullopt, 6},
      {"cut by the end", {0x81, 0x80}, std::nullopt, 2},
      {"empty", {}, std::nullopt, 0},
  };
  for (const auto& c : uintvars) {
    const uint8_t* cursor = c.bytes.data();
    EXPECT_EQ(DecodeUintvarWide(cursor, c.bytes.data() + c.bytes.size()), c.value) << c.name;
    EXPECT_EQ(static_cast<size_t>(cursor - c.bytes.data()), c.consumed) << c.name;
  }
  // For a quoted length, the consumed count includes the 0x1F quote octet in front of the uintvar.
  const std::vector<Case> lengths = {
      {"short length", {0x1E}, 30, 1},
      {"quoted length above 32 bits", {0x1F, 0x90, 0x80, 0x80, 0x80, 0x0A}, (uint64_t{1} << 32) + 10, 6},
      {"quoted length cut", {0x1F, 0x90}, std::nullopt, 2},
      {"nothing", {}, std::nullopt, 0},
  };
  for (const auto& c : lengths) {
    const uint8_t* cursor = c.bytes.data();
    EXPECT_EQ(DecodeValueLengthWide(cursor, c.bytes.data() + c.bytes.size()), c.value) << c.name;
    EXPECT_EQ(static_cast<size_t>(cursor - c.bytes.data()), c.consumed) << c.name;
  }
}

// SkipWSPValue returns the position just after one value, chosen by its first octet. An octet of
// 0x80 or more is a short value of one octet. Octets 0 to 30 are a length followed by that many
// octets. 0x1F starts a uintvar length. Anything else is text up to and including its NUL. The
// result never passes the end.
TEST(SkipWSPValue, EachValueFormAndTheEnd) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t skipped;
  };
  Bytes quoted = {0x1F, 0x82, 0x00};
  // The uintvar 82 00 is 256, so the skip covers 3 + 256 = 259 octets and stops before the two
  // extra octets.
  quoted.resize(3 + 256 + 2, 0x41);
  const std::vector<Case> cases = {
      {"short value", {0x81, 0x00}, 1},
      {"text through its NUL", {'a', 'b', 0x00, 0x81}, 3},
      {"text without NUL", {'a', 'b'}, 2},
      {"value length", {0x02, 0x10, 0x20, 0x81}, 3},
      {"zero length", {0x00, 0x81}, 1},
      {"length beyond the end", {0x05, 0x10}, 2},
      {"uintvar length of 256", quoted, 259},
      {"uintvar length cut", {0x1F, 0x82}, 2},
      {"huge uintvar length", {0x1F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 7},
      // 2^32 + 2 would read as 2 in 32 bits and land on the 0x81 behind it.
      {"uintvar length above 32 bits", {0x1F, 0x90, 0x80, 0x80, 0x80, 0x02, 0x41, 0x41, 0x81}, 9},
      {"uintvar length of six octets", {0x1F, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x41, 0x41, 0x81}, 10},
  };
  for (const auto& c : cases) {
    const uint8_t* end = c.bytes.data() + c.bytes.size();
    EXPECT_EQ(SkipWSPValue(c.bytes.data(), end) - c.bytes.data(), static_cast<ptrdiff_t>(c.skipped)) << c.name;
    // Skipping at the end returns the end unchanged, so a loop over values terminates.
    EXPECT_EQ(SkipWSPValue(end, end), end) << c.name;
  }
  EXPECT_EQ(SkipWSPValue(nullptr, nullptr), nullptr);
}

// m-send-req style block: type, transaction id, version, two To fields, a
// text-named header, Content-Type, then body octets that look like a To field.
const Bytes kBlock = {
    0x8C, 0x80,                                  // X-Mms-Message-Type: m-send-req
    0x98, 'T', '1', 0x00,                        // Transaction-Id
    0x8D, 0x92,                                  // MMS-Version 1.2
    0x97, '+', '1', '/', 'T', 'Y', 'P', 'E', '=', 'P', 'L', 'M', 'N', 0x00,  // To
    0x97, '+', '2', 0x00,                        // second To
    'X', '-', 'A', 0x00, 'v', 0x00,              // application header
    0x89, 0x01, 0x81,                            // From: insert-address-token
    0x84, 0x1F, 0x82, 0x00,                      // Content-Type with a uintvar length ...
};

// A field's copy holds its code octet together with its value. The search stops at Content-Type,
// so a field code inside the body is never found.
TEST(GetMMSHeaderField, FirstOccurrenceUpToContentType) {
  Bytes block = kBlock;
  block.resize(block.size() + 256, 0x00);  // ... and its 256 octets
  block.insert(block.end(), {0x96, 'S', 0x00});  // behind Content-Type: the body

  uint8_t out[64];
  size_t length = 0;
  ASSERT_TRUE(GetMMSHeaderField(block, kMMSTo, out, length));
  // Octets 8 to 21 are the first To field: 0x97, twelve characters and the NUL. The second To is
  // never returned. The text-named header X-A is passed over as a name and a value.
  EXPECT_EQ(Bytes(out, out + length), Bytes(kBlock.begin() + 8, kBlock.begin() + 22));
  ASSERT_TRUE(GetMMSHeaderField(block, kMMSFrom, out, length));
  EXPECT_EQ(Bytes(out, out + length), Bytes({0x89, 0x01, 0x81}));
  ASSERT_TRUE(GetMMSHeaderField(block, kMMSMessageType, out, length));
  EXPECT_EQ(length, 2u);
  // The Content-Type field spans its code, the quoted length 1F 82 00 and the 256 value octets, 4
  // + 256 in all.
  EXPECT_EQ(FindMMSHeaderField(block, kMMSContentType).size(), 4u + 256u);
  EXPECT_FALSE(GetMMSHeaderField(block, kMMSSubject, out, length));  // only behind Content-Type
  EXPECT_FALSE(GetMMSHeaderField({}, kMMSTo, out, length));

  // A field that does not fit ends the search without a copy.
  uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  length = 99;
  // The To field is 14 octets and does not fit into four. Both the length and the output are left
  // untouched.
  EXPECT_FALSE(GetMMSHeaderField(block, kMMSTo, small, length));
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(small[0], 0xEE);

  // A block cut inside a field: the field reaches to the end, never beyond.
  const std::span<const uint8_t> cut(kBlock.data(), 12);
  // The block is cut 4 octets into the To field at offset 8, so the field ends with the block.
  EXPECT_EQ(FindMMSHeaderField(cut, kMMSTo).size(), 4u);
}

TEST(AssignedNumbers, CharsetsAndContentTypes) {
  // Name lookup ignores case, as Shift_jis shows. An unknown name gives 0, and code 0 names
  // "unknown".
  EXPECT_EQ(GetCharsetCode("UTF-8"), 106u);
  EXPECT_EQ(GetCharsetCode("Shift_jis"), 17u);
  EXPECT_EQ(GetCharsetCode("windows-1252"), 0u);
  EXPECT_EQ(GetCharsetName(0), "unknown");
  EXPECT_EQ(GetCharsetName(1000), "iso-10646-ucs-2");
  EXPECT_EQ(GetCharsetName(2026), "big5");
  for (const auto& c : kWSPCharsets) EXPECT_EQ(GetCharsetCode(GetCharsetName(c.mibEnum)), c.mibEnum);

  // Case is ignored, but parameters are not stripped. A name followed by "; charset=x" therefore
  // gives 255, as an unknown type does.
  EXPECT_EQ(GetWSPContentTypeCode("Application/Vnd.Wap.Mms-Message"), 0x3E);
  EXPECT_EQ(GetWSPContentTypeCode("application/vnd.oma.drm.message"), 0x48);
  EXPECT_EQ(GetWSPContentTypeCode("application/vnd.syncml.ds.notification"), 0x4E);
  EXPECT_EQ(GetWSPContentTypeCode("application/vnd.wap.mms-message; charset=x"), 255);
  EXPECT_EQ(GetWSPContentTypeCode("image/webp"), 255);
  // With the default name range, 0x48 has no name, even though the code lookup above maps
  // drm.message to 0x48.
  EXPECT_EQ(GetWSPContentTypeName(0x48), "application/unknown");
  // The high bit of the short-integer form is dropped, so 0xBE names the same type as 0x3E.
  EXPECT_EQ(GetWSPContentTypeName(0xBE), "application/vnd.wap.mms-message");
  EXPECT_EQ(GetWSPContentTypeName(0x80), "*/*");
  EXPECT_EQ(GetWSPContentTypeName(0x46), "application/vnd.wv.csp.cir");
  EXPECT_EQ(GetWSPContentTypeName(0x06), "text/x-vCalendar");
  EXPECT_EQ(GetWSPContentTypeName(0x22), "application/vnd.wap.multipart.*");
  EXPECT_EQ(GetWSPContentTypeName(0x33), "application/vnd.wap.multipart.related");
  EXPECT_EQ(GetWSPContentTypeName(0x1E), "image/jpeg");
  EXPECT_EQ(GetWSPContentTypeName(0x7F), "application/unknown");
  for (uint32_t code = 0; code <= kLastDecodedContentType; ++code)
    EXPECT_EQ(GetWSPContentTypeCode(GetWSPContentTypeName(code)), code);
}

// The centre names five more types than the gateway but codes none past 0x46.
TEST(AssignedNumbers, TheCentresRanges) {
  // With the centre's last named type, 0xC8 drops its high bit to 0x48 and is named. 0x4C, which
  // is 76, lies past the range.
  EXPECT_EQ(GetWSPContentTypeName(0xC8, kCentreLastNamedContentType), "application/vnd.oma.drm.message");
  EXPECT_EQ(GetWSPContentTypeName(0x4B, kCentreLastNamedContentType), "application/vnd.oma.drm.rights+wbxml");
  EXPECT_EQ(GetWSPContentTypeName(0x4C, kCentreLastNamedContentType), "application/unknown");
  EXPECT_EQ(GetWSPContentTypeName(76, kCentreLastNamedContentType), "application/unknown");
  EXPECT_EQ(GetWSPContentTypeCode("APPLICATION/VND.WAP.MMS-MESSAGE", kCentreLastCodedContentType), 62);
  // The centre codes nothing past 0x46, which is 70. drm.message therefore gives 255, while
  // csp.cir still gives 70.
  EXPECT_EQ(GetWSPContentTypeCode("application/vnd.oma.drm.message", kCentreLastCodedContentType), 255);
  EXPECT_EQ(GetWSPContentTypeCode("application/vnd.wv.csp.cir", kCentreLastCodedContentType), 70);
  EXPECT_EQ(GetCharsetName(5), "iso-8859-2");
  EXPECT_EQ(GetCharsetName(13), "unknown");
}

}  // namespace
