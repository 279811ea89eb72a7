// Pictures given over HTTP: the image formats recognised by their first
// octets, the picture's file name, and the short messages of the EMS
// variable-picture and Smart Messaging picture outputs built from an OTA
// bitmap. Used by the picture submission kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace picture_messages {

enum class ImageFormat { None, BMP, JPEG, GIF, PNG };
enum class PictureOutput { MMS, EMS, Nokia };

// PictureMessageOut: "Nokia" or "EMS" by prefix, without regard to case; anything else is MMS.
PictureOutput ParsePictureOutput(std::string_view value);
// An image sent as hexadecimal text (its first octets written as digits)
// turned into octets; other data is left as it is.
void DecodeHexImage(std::string& data);
ImageFormat RecognizeImage(std::string_view data);
// The format's name as the image tools take it ("png", ...) and its extension (".png", ...).
std::string_view ToolFormat(ImageFormat format);
std::string_view Extension(ImageFormat format);
// The picture's file name: the given name sanitised, cut at its first ".",
// with the format's extension; "picture-%03d" with the next counter when none.
std::string PictureFileName(std::string_view name, ImageFormat format);

struct ShortMessage {
  std::string udhHex;
  std::string dataHex;
};
struct PictureMessages {
  std::vector<ShortMessage> messages;
  uint8_t dcs = 0;
  std::optional<std::string> refusal;  // the reason shown on the refusal page
};

inline constexpr std::string_view kPictureTooLarge = "Picture is too large for selected output format";
inline constexpr std::string_view kConversionFailed = "Picture conversion failed";
inline constexpr std::string_view kWidthRule =
    "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, 40, etc.)";

// The size of the OTA bitmap's header: 6 octets when a side exceeds 255, else 4.
size_t BitmapHeaderSize(unsigned width, unsigned height);
// Whether a picture of this size can fit the output within the fragment
// limit at all (asked before any conversion runs).
bool PictureCanFit(PictureOutput output, unsigned width, unsigned height, size_t fragmentLimit);

// EMS variable pictures from the whole OTA bitmap file; caption in UTF-8.
PictureMessages EMSPictureMessages(std::span<const uint8_t> bitmapFile, unsigned width, unsigned height,
                                   std::string_view caption, uint8_t binaryDCS, uint8_t reference,
                                   size_t fragmentLimit);
// A Smart Messaging picture message to port 5514.
PictureMessages NokiaPictureMessages(std::span<const uint8_t> bitmapFile, std::string_view caption, uint8_t binaryDCS,
                                     uint8_t reference, size_t fragmentLimit);

}  // namespace picture_messages
