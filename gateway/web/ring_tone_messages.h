// Ring tones given over HTTP: the formats recognised in the data, the output
// forms, and the short messages of the EMS, Smart Messaging and "//SCKL"
// outputs. Used by the ring-tone submission kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ring_tones {

enum class ToneFormat { None, RTTTL, IMelody, MIDI, Nokia };
enum class ToneOutput { MIDI, EMS, EMSShort, Nokia, NokiaSCKL };

// RingToneOut: by prefix, without regard to case; anything else is MIDI.
ToneOutput ParseToneOutput(std::string_view value);

// A MIDI file sent as hexadecimal text ("4D546864" first) turned into octets;
// other data is left as it is.
void DecodeHexMIDI(std::string& data);

// The format of the data. An RTTTL tone with defaults, or an iMelody tone
// with a NAME when no name is known, sets name (ending ".midi").
ToneFormat RecognizeTone(std::string_view data, std::string& name);

// One short message: the user data header and the data as hexadecimal text
// (for "//SCKL" texts the text itself, no header).
struct ShortMessage {
  std::string udhHex;
  std::string data;
};

// The messages of an output, or the reason it was refused: the text of the
// refusal page (it may be empty).
struct ToneMessages {
  std::vector<ShortMessage> messages;
  std::optional<std::string> refusal;
};

inline constexpr std::string_view kToneTooLarge = "Ringtone is too large for selected output format";

// EMS iMelody objects (EMSShort: the melody alone) from iMelody text.
ToneMessages EMSToneMessages(std::string_view imelody, bool shortForm, uint8_t reference, size_t fragmentLimit);
// Smart Messaging ringing tone (hexadecimal text) to port 5505.
ToneMessages NokiaToneMessages(std::string_view toneHex, uint8_t reference, size_t fragmentLimit);
// The same as "//SCKL" text messages.
ToneMessages SCKLToneMessages(std::string_view toneHex, uint8_t reference, size_t fragmentLimit);

// The MIDI part's file name: the tone's name sanitised and ending ".midi"
// (or ".mi..." as given), else "ringtone-%03d.midi" with the next counter.
std::string MIDIFileName(std::string_view toneName);

}  // namespace ring_tones
