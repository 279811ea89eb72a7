// Ring tones given over HTTP: recognition and names, and the octets of the
// EMS iMelody, Smart Messaging and "//SCKL" messages, checked against
// hand-worked user data headers.
#include <gtest/gtest.h>

#include <string>

#include "codec/hex.h"
#include "gateway/web/ring_tone_messages.h"

namespace {

using namespace ring_tones;

// Matching ignores case and goes by prefix, longer forms first: "nokiasckl2" picks NokiaSCKL
// before Nokia, and "EMSShort" picks EMSShort before EMS. Anything matching no prefix, including
// "" and the too-short "EM", falls back to MIDI.
TEST(RingToneInput, OutputFormsByPrefix) {
  const std::pair<const char*, ToneOutput> cases[] = {
      {"NokiaSCKL", ToneOutput::NokiaSCKL}, {"nokiasckl2", ToneOutput::NokiaSCKL}, {"Nokia", ToneOutput::Nokia},
      {"NOKIAX", ToneOutput::Nokia},        {"EMSShort", ToneOutput::EMSShort},    {"EMSx", ToneOutput::EMS},
      {"ems", ToneOutput::EMS},             {"MIDI", ToneOutput::MIDI},            {"wav", ToneOutput::MIDI},
      {"", ToneOutput::MIDI},               {"EM", ToneOutput::MIDI},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(ParseToneOutput(value), expected) << value;
}

TEST(RingToneInput, HexMIDIWithBlanksBecomesOctets) {
  std::string data = "4d546864 \r\n00 00 00 06 0";
  // Blanks and line ends between digit pairs are skipped, so "4d546864" becomes the four octets
  // "MThd".
  DecodeHexMIDI(data);
  EXPECT_EQ(data, std::string("MThd\0\0\0\x06", 8));  // the odd last digit is dropped
  // A text holding characters other than hex digits and blanks is left as it was, so an RTTTL tone
  // passes through unchanged.
  std::string text = "Tune:d=4:4D546864";
  DecodeHexMIDI(text);
  EXPECT_EQ(text, "Tune:d=4:4D546864");
}

TEST(RingToneInput, RecognitionAndNames) {
  struct Case {
    std::string data, knownName;
    ToneFormat format;
    std::string name;
  };
  // The known name stays for MIDI, for RTTTL with empty defaults and for an iMelody given one.
  // Otherwise the name is the tone's title, cut at a blank and stripped of control characters,
  // plus ".midi".
  const Case cases[] = {
      {"MThd\0\0\0\x06", "up.mid", ToneFormat::MIDI, "up.mid"},
      {"  Tune:d=4,o=5,b=100:8c6,8p", "x.txt", ToneFormat::RTTTL, "Tune.midi"},
      {"Tune::8c6,8p", "fetched.rtx", ToneFormat::RTTTL, "fetched.rtx"},  // empty defaults: name kept
      {"Tune:  :8c6", "", ToneFormat::RTTTL, ""},
      {"Tune:8c6,8p", "", ToneFormat::None, ""},                           // no "=" and no second ":"
      {"T\x01u\x7Fne:b=63:c", "", ToneFormat::RTTTL, "Tune.midi"},          // printable characters only
      {"BEGIN:IMELODY\r\nNAME: Song 2\r\nmelody:c2\r\n", "", ToneFormat::IMelody, "Song.midi"},
      {"BEGIN:IMELODY\r\nNAME:Song\r\nMELODY:c2\r\n", "given.imy", ToneFormat::IMelody, "given.imy"},
      {"just some text", "", ToneFormat::None, ""},
  };
  for (const Case& c : cases) {
    std::string name = c.knownName;
    EXPECT_EQ(RecognizeTone(c.data, name), c.format) << c.data;
    EXPECT_EQ(name, c.name) << c.data;
  }
  // A 300-character title is cut to 251 characters, so the name with ".midi" is 256 long.
  std::string name;
  (void)RecognizeTone(std::string(300, 'N') + ":d=4:c", name);
  EXPECT_EQ(name, std::string(251, 'N') + ".midi");
}

// ".mid" or ".midi" in any case is kept. Any other extension is cut from the first dot and
// replaced by ".midi". "/" and ":" become "-", while "&", "=" and blanks stay.
TEST(RingToneInput, MIDIFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tune.midi", "Tune.midi"}, {"Tune", "Tune.midi"},       {"Tune.MID", "Tune.MID"},
      {"a.b.wav", "a.midi"},      {"x/y:z.mid", "x-y-z.mid"}, {"a&LocalUser=x b", "a&LocalUser=x b.midi"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(MIDIFileName(given), expected) << given;
  // An empty name gets a generated name as long as "ringtone-001.midi", and two calls give
  // different names.
  const std::string first = MIDIFileName(""), second = MIDIFileName("");
  EXPECT_TRUE(first.starts_with("ringtone-") && first.ends_with(".midi")) << first;
  EXPECT_EQ(first.size(), std::string("ringtone-001.midi").size());
  EXPECT_NE(first, second);
}

std::string Hex(std::string_view text) { return UpperHex(text); }

TEST(EMSRingTone, OneMessageHoldsTheWholeObjectInTheHeader) {
  const std::string tone = "BEGIN:IMELODY\r\nBEAT:120\r\nMELODY:c2d2\r\nEND:IMELODY\r\n";
  // The last two arguments are the concatenation reference and the most messages allowed, as the
  // refusals in the next test show.
  const ToneMessages out = EMSToneMessages(tone, false, 0x42, 6);
  ASSERT_FALSE(out.refusal);
  ASSERT_EQ(out.messages.size(), 1u);
  const std::string kept = "BEGIN:IMELODY\r\nMELODY:c2d2\r\nEND:IMELODY\r\n";  // BEAT:120 is the default
  // With the 41-character kept text the header starts 2C0C2A00. The length octet 44 counts the
  // element id, its length, the position octet 00 and the text, and the element length 42 counts
  // the position and the text.
  char head[16];
  std::snprintf(head, sizeof head, "%02X0C%02X00", static_cast<unsigned>(kept.size() + 3),
                static_cast<unsigned>(kept.size() + 1));
  EXPECT_EQ(out.messages[0].udhHex, head + Hex(kept));
  EXPECT_EQ(out.messages[0].data, "");

  // Only the default beat is dropped: 125, and 1200 written with a blank, stay as given.
  const ToneMessages beat125 = EMSToneMessages("BEAT:125\r\nMELODY:c2\r\n", false, 0, 6);
  EXPECT_NE(beat125.messages.at(0).udhHex.find(Hex("BEAT:125\r\n")), std::string::npos);
  const ToneMessages beat1200 = EMSToneMessages("BEAT: 1200\r\nMELODY:c2\r\n", false, 0, 6);
  EXPECT_NE(beat1200.messages.at(0).udhHex.find(Hex("BEAT: 1200")), std::string::npos);
  // A trailer without its line end gets one; the short form is the melody alone.
  EXPECT_EQ(EMSToneMessages("MELODY:c2\r\nEND:IMELODY", false, 0, 6).messages.at(0).udhHex.substr(8),
            Hex("MELODY:c2\r\nEND:IMELODY\r\n"));
  // substr(8) skips the four header octets; the short form keeps only the melody line, without its
  // line end or the BEGIN and END lines.
  EXPECT_EQ(EMSToneMessages(tone, true, 0, 6).messages.at(0).udhHex.substr(8), Hex("MELODY:c2d2"));
}

TEST(EMSRingTone, LongMelodySplitsWithCountAndContinuationHeader) {
  std::string melody;
  for (int i = 0; i < 100; ++i) melody += "c2";
  const std::string header = "BEGIN:IMELODY\r\nNAME:Long\r\nBEAT:90\r\nMELODY:";
  const std::string tone = header + melody + "\r\nEND:IMELODY\r\n";
  const ToneMessages out = EMSToneMessages(tone, false, 0x42, 6);
  ASSERT_FALSE(out.refusal);
  const std::string trailer = "\r\nEND:IMELODY\r\n";
  // The 42-character header and 15-character trailer leave the first piece 71 melody characters. A
  // later piece, with a 22-character header and 131 of room, takes 94. So 200 characters need 1 +
  // (129 + 93) / 94 = 3 messages.
  const size_t first = 128 - header.size() - trailer.size();
  const std::string nextHeader = "BEGIN:IMELODY\r\nMELODY:";
  // The first message has 3 characters less room because its header carries the extra three-octet
  // element checked below.
  const size_t next = 131 - nextHeader.size() - trailer.size();
  const size_t count = 1 + (melody.size() - first + next - 1) / next;
  ASSERT_EQ(out.messages.size(), count);

  std::string joined;
  for (size_t n = 0; n < count; ++n) {
    const std::vector<uint8_t> udh = OctetsFromHex(out.messages[n].udhHex);
    // The first octet counts the rest of the header, which may not pass 140 octets.
    ASSERT_EQ(udh[0] + 1u, udh.size());
    ASSERT_LE(udh.size(), 140u);
    // Each message starts with the 8-bit concatenation element: reference, total count and its
    // 1-based number.
    EXPECT_EQ(std::vector<uint8_t>(udh.begin() + 1, udh.begin() + 6),
              (std::vector<uint8_t>{0x00, 0x03, 0x42, static_cast<uint8_t>(count), static_cast<uint8_t>(n + 1)}));
    size_t at = 6;
    if (n == 0) {
      EXPECT_EQ(std::vector<uint8_t>(udh.begin() + 6, udh.begin() + 9),
                (std::vector<uint8_t>{0x13, 0x01, static_cast<uint8_t>(count)}));
      at = 9;
    }
    ASSERT_EQ(udh[at], 0x0C);
    ASSERT_EQ(udh[at + 1] + at + 2u, udh.size());
    ASSERT_EQ(udh[at + 2], 0x00);
    const std::string text(udh.begin() + static_cast<long>(at) + 3, udh.end());
    const std::string& head = n == 0 ? header : nextHeader;
    ASSERT_TRUE(text.starts_with(head)) << text;
    ASSERT_TRUE(text.ends_with(trailer)) << text;
    // Joining the pieces without their headers and trailers must give back the melody, so nothing
    // is lost or repeated.
    joined += text.substr(head.size(), text.size() - head.size() - trailer.size());
  }
  EXPECT_EQ(joined, melody);
  // Allowing one message fewer than needed refuses the tone as too large.
  EXPECT_EQ(*EMSToneMessages(tone, false, 0, count - 1).refusal, kToneTooLarge);
  // A 120-character NAME makes the first header 149 characters, past the 128 of room. That tone
  // gets an empty refusal reason instead.
  EXPECT_EQ(*EMSToneMessages("NAME:" + std::string(120, 'x') + "\r\nMELODY:c2\r\n", false, 0, 6).refusal, "");
}

TEST(NokiaRingTone, PortsAndConcatenationInThatOrder) {
  // 266 hex digits are 133 octets, which with the 7-octet port header fill 140.
  const std::string small(266, 'A');
  const ToneMessages one = NokiaToneMessages(small, 0x42, 6);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_EQ(one.messages[0].udhHex, "06050415811581");
  EXPECT_EQ(one.messages[0].data, small);

  std::string tone;
  // 134 octets do not fit one message. Under the 12-octet header each piece takes 128 octets (256
  // digits), and the second takes the last 12.
  for (int i = 0; i < 134; ++i) tone += UpperHex(std::string(1, static_cast<char>(i)));
  const ToneMessages two = NokiaToneMessages(tone, 0x42, 6);
  ASSERT_EQ(two.messages.size(), 2u);
  // The port element comes first, then concatenation with reference 0x42, count 2 and the number.
  EXPECT_EQ(two.messages[0].udhHex, "0B05041581158100034202" "01");
  EXPECT_EQ(two.messages[1].udhHex, "0B05041581158100034202" "02");
  EXPECT_EQ(two.messages[0].data, tone.substr(0, 256));
  EXPECT_EQ(two.messages[1].data, tone.substr(256));
  EXPECT_EQ(*NokiaToneMessages(tone, 0x42, 1).refusal, kToneTooLarge);
}

TEST(NokiaRingTone, SCKLTextsIn118CharacterPieces) {
  // The 11-character "//SCKL1581 " prefix plus 129 characters makes 140, sent as text with no
  // header.
  const std::string short129(129, 'B');
  const ToneMessages one = SCKLToneMessages(short129, 7, 6);
  ASSERT_EQ(one.messages.size(), 1u);
  EXPECT_EQ(one.messages[0].data, "//SCKL1581 " + short129);
  EXPECT_EQ(one.messages[0].udhHex, "");

  // Split pieces carry a 22-character prefix (both ports, then reference, count and number as hex
  // pairs, then a blank), leaving 118 characters each.
  const std::string tone = std::string(118, 'C') + std::string(118, 'D');
  const ToneMessages two = SCKLToneMessages(tone, 0x0A, 6);
  ASSERT_EQ(two.messages.size(), 2u);
  EXPECT_EQ(two.messages[0].data, "//SCKL158115810A0201 " + std::string(118, 'C'));
  EXPECT_EQ(two.messages[1].data, "//SCKL158115810A0202 " + std::string(118, 'D'));
  EXPECT_EQ(SCKLToneMessages(tone + "E", 0, 6).messages.size(), 3u);
  EXPECT_EQ(*SCKLToneMessages(tone, 0, 1).refusal, kToneTooLarge);
}

}  // namespace
