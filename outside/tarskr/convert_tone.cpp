// One conversion between the formats named by extension.
#include "outside/tarskr/convert_tone.h"

#include "outside/tarskr/melody.h"

namespace tarskr {

// The reader is chosen by inExtension and the writer by outExtension. Both are compared exactly
// and in lower case, so callers must lower them first. "rtl" is read only and "nok" is written
// only.
std::optional<std::string> ConvertTone(std::string_view input, std::string_view inExtension,
                                       std::string_view outExtension) {
  std::optional<Melody> melody;
  if (inExtension == "rtl") melody = ReadRTTTL(input);
  else if (inExtension == "imy") melody = ReadIMelody(input);
  else if (inExtension == "mid") melody = ReadMIDI(input);
  // An unknown input extension leaves melody empty and fails the same way as unreadable input.
  if (!melody) return std::nullopt;
  if (outExtension == "imy") return WriteIMelody(*melody);
  if (outExtension == "nok") return WriteNokiaHex(*melody);
  if (outExtension == "mid") return WriteMIDI(*melody);
  return std::nullopt;
}

}  // namespace tarskr
