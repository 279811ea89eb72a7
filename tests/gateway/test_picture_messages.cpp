// Pictures given over HTTP: recognition and names, and the octets of the EMS
// variable-picture strips and the Smart Messaging picture message, checked
// against hand-worked headers and by putting the strips back together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/hex.h"
#include "gateway/web/picture_messages.h"

namespace {

using namespace picture_messages;

// A format is recognized only when its full signature is present: "\xFF\xD8" without the next
// octet, and "PNG" without its leading 0x89, give None.
TEST(PictureInput, FormatsByFirstOctetsAndHexText) {
  const std::pair<std::string, ImageFormat> cases[] = {
      {"\xFF\xD8\xFF\xE0", ImageFormat::JPEG}, {"GIF89a", ImageFormat::GIF}, {"\x89PNG\r\n", ImageFormat::PNG},
      {"BM6", ImageFormat::BMP},               {"\xFF\xD8", ImageFormat::None}, {"PNG", ImageFormat::None},
  };
  for (const auto& [data, format] : cases) EXPECT_EQ(RecognizeImage(data), format) << data;
  // Hex text may hold spaces and line breaks and mixed case and is decoded in place; input that is
  // already binary is left untouched.
  std::string hex = "89504e47 \n0D0A";
  DecodeHexImage(hex);
  EXPECT_EQ(hex, "\x89PNG\r\n");
  std::string binary = "BM\x01\x02";
  DecodeHexImage(binary);
  EXPECT_EQ(binary, "BM\x01\x02");
}

TEST(PictureInput, NamesAndOutputs) {
  // The name is cut at its first dot and the format's extension is added; ':' and '|' become '-',
  // and JPEG becomes ".jpg".
  EXPECT_EQ(PictureFileName("photo.final.png", ImageFormat::PNG), "photo.png");
  EXPECT_EQ(PictureFileName("a:b|c.jpeg", ImageFormat::JPEG), "a-b-c.jpg");
  const std::string counted = PictureFileName("", ImageFormat::GIF);
  // With no name, a generated one is used: "picture-" (8) plus ".gif" (4) leaves three characters
  // between them in a 15-character name.
  EXPECT_TRUE(counted.starts_with("picture-") && counted.ends_with(".gif") && counted.size() == 15) << counted;
  // Any text beginning "nokia" selects Nokia; empty text falls back to MMS.
  EXPECT_EQ(ParsePictureOutput("nokiaX"), PictureOutput::Nokia);
  EXPECT_EQ(ParsePictureOutput("EMS"), PictureOutput::EMS);
  EXPECT_EQ(ParsePictureOutput("MMS"), PictureOutput::MMS);
  EXPECT_EQ(ParsePictureOutput(""), PictureOutput::MMS);
}

// An OTA bitmap file: header, then width / 8 x height octets, each octet its
// own number so that misplaced strips show.
std::vector<uint8_t> Bitmap(unsigned width, unsigned height) {
  // Four header octets: zero, width, height, one. Pixel octets are numbered i modulo 256.
  std::vector<uint8_t> out{0x00, static_cast<uint8_t>(width), static_cast<uint8_t>(height), 0x01};
  for (unsigned i = 0; i < width / 8 * height; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

// The picture element's strips put back side by side.
std::vector<uint8_t> JoinStrips(const PictureMessages& out, unsigned width, unsigned height,
                                std::vector<unsigned>& columns) {
  // The width is counted in octets of eight pixels. Each strip is copied into its columns starting
  // at from, which must reach width / 8 once every strip is placed.
  std::vector<uint8_t> picture(width / 8 * height);
  unsigned from = 0;
  for (size_t n = 0; n < out.messages.size(); ++n) {
    const std::vector<uint8_t> udh = OctetsFromHex(out.messages[n].udhHex);
    // The first octet is the header length, and header plus data must fit in 140 octets.
    EXPECT_EQ(udh[0] + 1u, udh.size());
    EXPECT_LE(udh.size() + out.messages[n].dataHex.size() / 2, 140u);
    size_t at = 1;
    // In more than one message, the concatenation element sits at offsets 1 to 5, with the total
    // at 4 and the part number at 5; the first message also carries the three-octet element 13 01
    // total at 6 to 8.
    if (out.messages.size() > 1) {
      EXPECT_EQ(udh[1], 0x00);
      EXPECT_EQ(udh[4], out.messages.size());
      EXPECT_EQ(udh[5], n + 1);
      at = 6;
      if (n == 0) {
        EXPECT_EQ(std::vector<uint8_t>(udh.begin() + 6, udh.begin() + 9),
                  (std::vector<uint8_t>{0x13, 0x01, static_cast<uint8_t>(out.messages.size())}));
        at = 9;
      }
    }
    // The picture element's length octet counts the cols * rows pixel octets plus 3 (the zero
    // octet, cols and rows); the pixel octets follow row by row.
    EXPECT_EQ(udh[at], 0x12);
    const unsigned cols = udh[at + 3], rows = udh[at + 4];
    EXPECT_EQ(udh[at + 1], cols * rows + 3);
    EXPECT_EQ(udh[at + 2], 0x00);
    EXPECT_EQ(rows, height);
    columns.push_back(cols);
    for (unsigned row = 0; row < rows; ++row)
      for (unsigned c = 0; c < cols; ++c) picture.at(row * (width / 8) + from + c) = udh.at(at + 5 + row * cols + c);
    from += cols;
  }
  EXPECT_EQ(from, width / 8);
  return picture;
}

TEST(EMSPicture, OneMessageOrStrips) {
  const std::vector<uint8_t> bitmap = Bitmap(72, 14);
  const std::vector<uint8_t> octets(bitmap.begin() + 4, bitmap.end());

  // 72 x 14 is 9 x 14 = 126 octets. Without a caption this fits one message: element length 126 +
  // 3 = 0x81, header length 0x81 + 2 = 0x83. No data is sent, and the given DCS is kept.
  const PictureMessages one = EMSPictureMessages(bitmap, 72, 14, "", 0xF5, 0x33, 6);
  ASSERT_FALSE(one.refusal);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_EQ(one.messages[0].udhHex.substr(0, 12), "8312810009" "0E");
  EXPECT_EQ(one.messages[0].udhHex.substr(12), UpperHex(octets));
  EXPECT_EQ(one.messages[0].dataHex, "");
  EXPECT_EQ(one.dcs, 0xF5);

  const std::string caption = "Twenty characters!!!";
  // The caption forces strips. The first message's 13 octets of other elements leave room for 7
  // columns of 14 rows (98 octets); the remaining 2 columns go in a second message. The caption
  // rides in the first message's data, and the DCS becomes 0.
  const PictureMessages strips = EMSPictureMessages(bitmap, 72, 14, caption, 0xF5, 0x33, 6);
  ASSERT_FALSE(strips.refusal);
  std::vector<unsigned> columns;
  EXPECT_EQ(JoinStrips(strips, 72, 14, columns), octets);
  EXPECT_EQ(columns, (std::vector<unsigned>{7, 2}));
  EXPECT_EQ(strips.dcs, 0);
  EXPECT_EQ(strips.messages[0].udhHex.substr(0, 4), "6F00");  // 7 x 14 + 13
  EXPECT_FALSE(strips.messages[0].dataHex.empty());
  EXPECT_TRUE(strips.messages[1].dataHex.empty());

  // 16 rows: 126 / 16 = 7 columns first, 129 / 16 = 8 in the middle, the rest last.
  const std::vector<uint8_t> tall = Bitmap(200, 16);
  // The last argument is a message limit: 200 pixels is 25 columns and needs four strips, so a
  // limit of 3 is refused.
  const PictureMessages tallOut = EMSPictureMessages(tall, 200, 16, "", 0xF5, 1, 6);
  ASSERT_FALSE(tallOut.refusal);
  columns.clear();
  EXPECT_EQ(JoinStrips(tallOut, 200, 16, columns), std::vector<uint8_t>(tall.begin() + 4, tall.end()));
  EXPECT_EQ(columns, (std::vector<unsigned>{7, 8, 8, 2}));
  EXPECT_EQ(*EMSPictureMessages(tall, 200, 16, "", 0xF5, 1, 3).refusal, kPictureTooLarge);
}

TEST(EMSPicture, CaptionsAndRefusals) {
  const std::vector<uint8_t> bitmap = Bitmap(16, 8);
  // A caption outside GSM text turns the DCS to 8 and is sent as UCS-2, here α and β as 03B1 03B2.
  const PictureMessages greek = EMSPictureMessages(bitmap, 16, 8, "\xCE\xB1\xCE\xB2", 0xF5, 1, 6);
  ASSERT_FALSE(greek.refusal);
  EXPECT_EQ(greek.dcs, 8);
  EXPECT_EQ(greek.messages[0].dataHex, "03B103B2");
  // A bitmap one octet short of width / 8 * height gives the size error.
  EXPECT_EQ(*EMSPictureMessages(std::vector<uint8_t>(bitmap.begin(), bitmap.end() - 1), 16, 8, "", 0xF5, 1, 6).refusal,
            "Picture conversion failed - size error");
  // Each refusal names its own cause; the wording changes when a caption takes part of the space.
  EXPECT_EQ(*EMSPictureMessages(Bitmap(8, 120), 8, 120, "0123456789", 0xF5, 1, 6).refusal,
            "Picture is too large (wide) for selected output format with included text");
  EXPECT_EQ(*EMSPictureMessages(Bitmap(16, 130), 16, 130, "", 0xF5, 1, 6).refusal,
            "Picture is too large (wide) for selected output format");
  // PictureCanFit answers for each output format from width, height and the message limit alone.
  EXPECT_FALSE(PictureCanFit(PictureOutput::EMS, 8000, 8000, 6));
  EXPECT_FALSE(PictureCanFit(PictureOutput::Nokia, 8000, 8000, 6));
  EXPECT_TRUE(PictureCanFit(PictureOutput::EMS, 72, 14, 1));
  EXPECT_TRUE(PictureCanFit(PictureOutput::Nokia, 72, 28, 3));
}

TEST(NokiaPicture, BodyWithCaptionItemThenBitmap) {
  const std::vector<uint8_t> bitmap = Bitmap(16, 8);
  const PictureMessages abc = NokiaPictureMessages(bitmap, "abc", 0xF5, 1, 6);
  ASSERT_EQ(abc.messages.size(), 1u);
  // Port element 05 04 with both ports 158A, and header length 06.
  EXPECT_EQ(abc.messages[0].udhHex, "060504158A158A");
  // After the leading 0x30, the caption item is type 00, a two-octet length of 3 and "abc"; then
  // item 02 with length 0x14 = 20, the bitmap with its 4 header octets (16 / 8 * 8 + 4).
  EXPECT_EQ(abc.messages[0].dataHex, "3000000361626302" "0014" + UpperHex(bitmap));
  EXPECT_EQ(abc.dcs, 0xF5);
  // An empty caption still gives a caption item, with length zero.
  EXPECT_EQ(NokiaPictureMessages(bitmap, "", 0xF5, 1, 6).messages[0].dataHex.substr(0, 10), "3000000002");
  // Outside Windows-1252: UCS-2, high octet first, length in octets.
  EXPECT_EQ(NokiaPictureMessages(bitmap, "\xCE\xB1", 0xF5, 1, 6).messages[0].dataHex.substr(0, 16), "30010002" "03B102" "00");

  // 9 x 28 = 252 pixel octets plus the 4 header octets.
  const std::vector<uint8_t> big = Bitmap(72, 28);  // 256 octets of bitmap
  const PictureMessages three = NokiaPictureMessages(big, "", 0xF5, 0x21, 6);
  ASSERT_EQ(three.messages.size(), 3u);
  // The concatenation element 00 03 follows the ports, carrying reference 0x21 from the argument,
  // the total 3 and the part number. The first part's 256 hex digits are 128 octets of data.
  EXPECT_EQ(three.messages[0].udhHex, "0B0504158A158A0003210301");
  EXPECT_EQ(three.messages[2].udhHex, "0B0504158A158A0003210303");
  EXPECT_EQ(three.messages[0].dataHex.size(), 256u);
  // Three parts are needed, so a limit of 2 is refused.
  EXPECT_EQ(*NokiaPictureMessages(big, "", 0xF5, 0x21, 2).refusal, kPictureTooLarge);
}

}  // namespace
