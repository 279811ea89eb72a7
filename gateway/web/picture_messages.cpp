// Pictures given over HTTP: recognition, names and the short-message forms.
#include "gateway/web/picture_messages.h"

#include <atomic>
#include <cstdio>

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/sms_segments.h"
#include "codec/ucs2.h"
#include "codec/udh.h"
#include "shared/encoding/code_pages.h"
#include "shared/encoding/unicode_check.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace picture_messages {
namespace {

// Given names are cut to this many characters before sanitising.
constexpr size_t kMaxPictureName = 260;
constexpr uint8_t kVariablePicture = 0x12;
constexpr uint8_t kUserPrompt = 0x13;
constexpr uint16_t kPicturePort = 0x158A;
// kMaxGSMCaption is the size of the buffer the GSM conversion writes into, so only what fits is
// kept; kMaxCaptionHex bounds UDH hex plus UCS-2 caption hex in one message.
constexpr size_t kMaxGSMCaption = 140;
constexpr size_t kMaxCaptionHex = 276;
// Data coding scheme 8 marks UCS-2 text. It replaces the binary DCS when the caption needs
// Unicode; 0 (GSM default alphabet) is used for other captions.
constexpr uint8_t kUCS2DCS = 8;

// Two octets, high first: 300 gives 0x01 0x2C. Only the low 16 bits survive.
void PutLength(std::vector<uint8_t>& out, size_t length) {
  out.push_back(static_cast<uint8_t>(length >> 8 & 0xFF));
  out.push_back(static_cast<uint8_t>(length & 0xFF));
}

// The picture element: position 0, the columns in octets, the rows, the strip.
udh::Item PictureItem(unsigned columns, unsigned height, std::vector<uint8_t> strip) {
  std::vector<uint8_t> data{0, static_cast<uint8_t>(columns), static_cast<uint8_t>(height)};
  data.insert(data.end(), strip.begin(), strip.end());
  return {kVariablePicture, std::move(data)};
}

}  // namespace

PictureOutput ParsePictureOutput(std::string_view value) {
  if (TextStartsWithNoCase(value, "Nokia")) return PictureOutput::Nokia;
  if (TextStartsWithNoCase(value, "EMS")) return PictureOutput::EMS;
  return PictureOutput::MMS;
}

// The prefixes are the signatures RecognizeImage checks, written as hex digits and compared
// without case. On a match the whole text is converted.
void DecodeHexImage(std::string& data) {
  for (std::string_view magic : {"FFD8FF", "474946", "89504E47", "424D"}) {
    if (TextStartsWithNoCase(data, magic)) {
      data = OctetsFromHexSkipping(data);
      return;
    }
  }
}

ImageFormat RecognizeImage(std::string_view data) {
  if (data.starts_with("\xFF\xD8\xFF")) return ImageFormat::JPEG;
  if (data.starts_with("GIF")) return ImageFormat::GIF;
  if (data.starts_with("\x89PNG")) return ImageFormat::PNG;
  if (data.starts_with("BM")) return ImageFormat::BMP;
  return ImageFormat::None;
}

std::string_view ToolFormat(ImageFormat format) {
  switch (format) {
    case ImageFormat::BMP: return "bmp";
    case ImageFormat::JPEG: return "jpeg";
    case ImageFormat::GIF: return "gif";
    case ImageFormat::PNG: return "png";
    case ImageFormat::None: break;
  }
  return {};
}

std::string_view Extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::BMP: return ".bmp";
    case ImageFormat::JPEG: return ".jpg";
    case ImageFormat::GIF: return ".gif";
    case ImageFormat::PNG: return ".png";
    case ImageFormat::None: break;
  }
  return {};
}

std::string PictureFileName(std::string_view given, ImageFormat format) {
  // Shared by all requests and atomic, so concurrent requests draw distinct numbers. The first
  // unnamed picture is picture-001.
  static std::atomic<unsigned> counter{0};
  std::string name(given.substr(0, kMaxPictureName));
  if (name.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "picture-%03u", ++counter);
    name = text;
  }
  SanitizeFileName(name);
  // Everything from the first dot goes before the recognised format's extension is appended, so a
  // given extension never survives.
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.erase(dot);
  return name + std::string(Extension(format));
}

size_t BitmapHeaderSize(unsigned width, unsigned height) { return width > 255 || height > 255 ? 6 : 4; }

// The width is rounded up to whole octets. EMS allows 134 octets in the first message and 129 in
// each further one. Smart Messaging adds 4 octets of item framing plus the bitmap header against
// 128 per fragment. Example: 72x28 is 252 octets. With limit 3, EMS allows 392 and Smart Messaging
// 384 against 260. MMS always fits.
bool PictureCanFit(PictureOutput output, unsigned width, unsigned height, size_t fragmentLimit) {
  const uint64_t octets = static_cast<uint64_t>((width + 7) / 8) * height;
  if (fragmentLimit == 0) return false;
  if (output == PictureOutput::EMS) return octets <= 134 + (fragmentLimit - 1) * 129;
  if (output == PictureOutput::Nokia) return octets + 4 + BitmapHeaderSize(width, height) <= fragmentLimit * 128;
  return true;
}

PictureMessages EMSPictureMessages(std::span<const uint8_t> bitmapFile, unsigned width, unsigned height,
                                   std::string_view caption, uint8_t binaryDCS, uint8_t reference,
                                   size_t fragmentLimit) {
  PictureMessages out;
  const size_t columns = width / 8;
  const size_t header = BitmapHeaderSize(width, height);
  // The file must be exactly the header plus columns times rows. A width that is not a multiple of
  // 8 loses its partial column in columns and fails here.
  if (bitmapFile.size() < header || bitmapFile.size() - header != columns * height) {
    out.refusal = std::string(kConversionFailed) + " - size error";
    return out;
  }
  if (columns == 0 || height == 0) {
    out.refusal = std::string(kConversionFailed) + " - size error";
    return out;
  }
  const std::span<const uint8_t> bitmap = bitmapFile.subspan(header);

  std::u16string ucs2;
  std::string gsm;
  size_t captionSize = 0;
  out.dcs = binaryDCS;
  if (!caption.empty()) {
    // When Unicode is needed, the whole caption goes as UCS-2 at two octets a character. Otherwise
    // it is converted to GSM characters at one octet each.
    if (UTF8StringRequiresUnicodeEncoding(caption)) {
      out.dcs = kUCS2DCS;
      ucs2 = UTF8ToUCS2(caption);
      captionSize = 2 * ucs2.size();
    } else {
      out.dcs = 0;
      char area[kMaxGSMCaption];
      gsm.assign(area, UTF8ToGSM(caption, std::span<char>(area)));
      captionSize = gsm.size();
    }
    // The caption plus one column of rows must fit the 126 octets of the first fragment. This also
    // makes first below at least 1.
    if (captionSize + height > 126) {
      out.refusal = "Picture is too large (wide) for selected output format with included text";
      return out;
    }
  }
  // UCS-2 characters are appended until UDH hex plus caption hex passes kMaxCaptionHex. GSM text
  // is packed with the UDH octet count modulo 7 passed to the packer.
  auto captionData = [&](const std::string& udhHex) {
    if (caption.empty()) return std::string();
    if (!ucs2.empty()) {
      std::string data;
      for (char16_t value : ucs2) {
        if (udhHex.size() + data.size() > kMaxCaptionHex) break;
        data += UCS2Hex(std::u16string_view(&value, 1));
      }
      return data;
    }
    return PackGSM7Hex(gsm, static_cast<unsigned>(udhHex.size() / 2 % 7));
  };

  if (captionSize + bitmap.size() <= 134) {
    const std::string udhHex =
        udh::BuildHex({PictureItem(static_cast<unsigned>(columns), height, {bitmap.begin(), bitmap.end()})});
    out.messages.push_back({udhHex, captionData(udhHex)});
    return out;
  }
  // first counts the columns that fit beside the caption, and middle counts those in each later
  // fragment. Example: 72x28 with no caption gives first = 126/28 = 4, middle = 129/28 = 4, and
  // count = 1 + (9-4+3)/4 = 3.
  const size_t first = (126 - captionSize) / height;
  const size_t middle = 129 / height;
  if (middle == 0) {
    out.refusal = "Picture is too large (wide) for selected output format";
    return out;
  }
  const size_t count = 1 + (columns - first + middle - 1) / middle;
  if (count > fragmentLimit) {
    out.refusal = std::string(kPictureTooLarge);
    return out;
  }
  size_t from = 0;
  for (size_t n = 1; n <= count; ++n) {
    size_t take = n == 1 ? first : middle;
    // The last fragment takes the remaining columns. In the example 5 % 4 = 1, so the strips are
    // 4, 4 and 1 columns wide.
    if (n == count && n > 1) take = (columns - first) % middle == 0 ? middle : (columns - first) % middle;
    std::vector<uint8_t> strip;
    for (size_t row = 0; row < height; ++row) {
      const auto line = bitmap.subspan(row * columns + from, take);
      strip.insert(strip.end(), line.begin(), line.end());
    }
    std::vector<udh::Item> items{udh::ConcatItem(reference, static_cast<unsigned>(count), static_cast<unsigned>(n))};
    // Only the first fragment carries the prompt with the count and the caption. All fragments
    // share the reference.
    if (n == 1) items.push_back({kUserPrompt, {static_cast<uint8_t>(count)}});
    items.push_back(PictureItem(static_cast<unsigned>(take), height, std::move(strip)));
    const std::string udhHex = udh::BuildHex(items);
    out.messages.push_back({udhHex, n == 1 ? captionData(udhHex) : std::string()});
    from += take;
  }
  return out;
}

PictureMessages NokiaPictureMessages(std::span<const uint8_t> bitmapFile, std::string_view caption, uint8_t binaryDCS,
                                     uint8_t reference, size_t fragmentLimit) {
  PictureMessages out;
  out.dcs = binaryDCS;
  // The body is the character '0', then items: 0x00 Latin text, 0x01 big-endian UCS-2 text, 0x02
  // the bitmap file. Each item has a two-octet length. No caption gives an empty Latin item.
  std::vector<uint8_t> body{'0'};
  if (caption.empty()) {
    body.insert(body.end(), {0, 0, 0});
  } else if (const std::string latin = UTF8ToWindows1252(caption); TextEqualsNoCase(Windows1252ToUTF8(latin), caption)) {
    body.push_back(0x00);
    PutLength(body, latin.size());
    body.insert(body.end(), latin.begin(), latin.end());
  } else {
    const std::u16string values = UTF8ToUCS2(caption);
    body.push_back(0x01);
    PutLength(body, 2 * values.size());
    for (char16_t v : values) {
      body.push_back(static_cast<uint8_t>(v >> 8));
      body.push_back(static_cast<uint8_t>(v & 0xFF));
    }
  }
  body.push_back(0x02);
  PutLength(body, bitmapFile.size());
  body.insert(body.end(), bitmapFile.begin(), bitmapFile.end());

  const std::vector<uint8_t> ports = udh::ElementOctets({udh::PortsItem(kPicturePort, kPicturePort)});
  // Up to 133 octets go in one message with only the ports element. Larger bodies are split with
  // the same ports and reference.
  if (body.size() <= 133) {
    out.messages.push_back({udh::BuildHex({}, ports), UpperHex(body)});
    return out;
  }
  const auto parts = sms_segments::SplitBinary(UpperHex(body), reference, ports, true);
  if (parts.size() > fragmentLimit) {
    out.refusal = std::string(kPictureTooLarge);
    return out;
  }
  for (const auto& part : parts) out.messages.push_back({part.udhHex, part.dataHex});
  return out;
}

}  // namespace picture_messages
