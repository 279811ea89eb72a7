// Ring tones, pictures and EMS text submitted over the web port of the built
// gateway and sent over its SMPP link to node-smpp's SMSC. The short messages
// as the SMSC took them are decoded by tshark's SMPP and GSM SMS user data
// dissectors, apart from our own codec: EMS elements, ports, concatenation,
// texts and the bitmaps, one of them turned back into an image by ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "platform/run_program.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/peers.h"

namespace {

using namespace linktest;
using mms_tshark::Packet;

// One short message as the SMSC took it, with tshark's fields.
struct Sent {
  std::vector<uint8_t> octets;  // short_message, header included
  int dcs = 0;
  int esm = 0;
  Packet fields;
};

std::vector<std::string> Shown(const Packet& packet, const std::string& name) {
  std::vector<std::string> out;
  for (const mms_tshark::Field& f : packet)
    if (f.name == name) out.push_back(f.show);
  return out;
}

std::string Show(const Packet& packet, const std::string& name, size_t skip = 0) {
  const mms_tshark::Field* f = mms_tshark::Find(packet, name, skip);
  return f ? f->show : "<none>";
}

std::vector<uint8_t> ValueOctets(const Packet& packet, const std::string& name, size_t skip = 0) {
  const mms_tshark::Field* f = mms_tshark::Find(packet, name, skip);
  return f ? OctetsFromHex(f->value) : std::vector<uint8_t>{};
}

bool HasUDH(const Sent& m) { return (m.esm & 0x40) != 0; }

// The user data after the header.
std::vector<uint8_t> Body(const Sent& m) {
  if (!HasUDH(m) || m.octets.empty()) return m.octets;
  return {m.octets.begin() + std::min<size_t>(m.octets[0] + 1u, m.octets.size()), m.octets.end()};
}

// The part number of a concatenated message (8-bit reference), else 0.
unsigned PartNumber(const Sent& m) {
  if (!HasUDH(m) || m.octets.empty()) return 0;
  const size_t end = std::min<size_t>(m.octets[0] + 1u, m.octets.size());
  for (size_t at = 1; at + 1 < end; at += 2u + m.octets[at + 1]) {
    if (m.octets[at] == 0x00 && at + 4 < end) return m.octets[at + 4];
  }
  return 0;
}

std::string Text(const std::vector<uint8_t>& octets) { return std::string(octets.begin(), octets.end()); }

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Tools run by the path the gateway uses.
std::string Tool(const char* name) { return Env("TARSK_BIN") + "/ImageBin/" + name; }

// The picture in black and white as a PBM file.
std::string BlackAndWhite(const std::string& source) {
  const RunResult r = RunProgram({Tool("convert"), source, "-monochrome", "pbm:-"});
  return r.finished && r.exitCode == 0 ? r.output : "<convert failed>";
}

// The strips of the variable-picture elements of a message set, put back
// side by side: the bitmap rows of the whole picture.
std::vector<uint8_t> JoinStrips(const std::vector<Sent>& messages, unsigned columns, unsigned height,
                                std::vector<unsigned>* strips = nullptr) {
  std::vector<uint8_t> picture(columns * height);
  unsigned from = 0;
  for (const Sent& m : messages) {
    const std::vector<uint8_t> strip = ValueOctets(m.fields, "gsm_sms.dis_iei_vp.variable_picture");
    const unsigned cols = static_cast<unsigned>(std::stoul(Show(m.fields, "gsm_sms.dis_iei_vp.horizontal_dimension")));
    EXPECT_EQ(Show(m.fields, "gsm_sms.dis_iei_vp.vertical_dimension"), std::to_string(height));
    EXPECT_EQ(Show(m.fields, "gsm_sms.dis_iei_vp.position"), "0");
    if (strips) strips->push_back(cols);
    if (strip.size() != cols * height || from + cols > columns) {
      ADD_FAILURE() << "strip of " << strip.size() << " octets, " << cols << " columns from " << from;
      return {};
    }
    for (unsigned row = 0; row < height; ++row)
      for (unsigned c = 0; c < cols; ++c) picture[row * columns + from + c] = strip[row * cols + c];
    from += cols;
  }
  EXPECT_EQ(from, columns);
  return picture;
}

class MediaOverSMPP : public GatewayProcessTest {
 protected:
  void SetUp() override {
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
    TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
    NewDataFolder("media-smpp");
  }
  void TearDown() override {
    gateway_.reset();
    smsc_.reset();
    RemoveDataFolder();
  }
  // The gateway on a fresh web port with an SMPP link to the SMSC (started once).
  void Start(const std::string& more = "") {
    if (!smsc_) {
      smsc_ = std::make_unique<NodeSmsc>();
      ASSERT_TRUE(smsc_->Start({}, dir_ + "node.txt"));
    }
    StartWithSMPPLink(smsc_->port(), more);
  }
  // curl's answer to a GET with these parameters, or a multipart POST when a
  // file is uploaded (field name, path).
  std::string Submit(const std::vector<std::pair<std::string, std::string>>& fields,
                     const std::pair<std::string, std::string>& file = {}) {
    std::string command = "timeout 60 curl -s -i";
    for (const auto& [name, value] : fields)
      command += (file.first.empty() ? " -G --data-urlencode " : " --form-string ") + Quoted(name + "=" + value);
    if (!file.first.empty()) command += " -F " + Quoted(file.first + "=@" + file.second);
    return RunCommand(command + " 'http://127.0.0.1:" + std::to_string(web_) + "/' 2>&1");
  }
  // The messages to dest once count of them arrived, in part order, with
  // tshark's fields (7-bit text decoded packed when packedText).
  std::vector<Sent> SentTo(const std::string& dest, size_t count, bool packedText) {
    std::vector<std::string> lines;
    WaitUntil([&] {
      lines.clear();
      for (const std::string& line : smsc_->Lines("submit"))
        if (JsonField(line, "dest") == dest) lines.push_back(line);
      return lines.size() >= count;
    }, 30000);
    std::vector<Sent> sent;
    for (const std::string& line : lines) {
      sent.push_back({OctetsFromHex(JsonField(line, "raw")), std::stoi(JsonField(line, "dcs")),
                      std::stoi(JsonField(line, "esm")), {}});
    }
    // Texts without a header ("//SCKL" pieces) carry their numbers in the text.
    std::sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) {
      return std::pair(PartNumber(a), a.octets) < std::pair(PartNumber(b), b.octets);
    });
    std::vector<mms_tshark::Submit> submits;
    for (const Sent& m : sent)
      submits.push_back({static_cast<uint8_t>(m.esm), static_cast<uint8_t>(m.dcs), m.octets});
    const std::string options = packedText ? "-o 'smpp.decode_sms_over_smpp:GSM 7-bit (packed)' -o smpp.gsm7_unpacked:FALSE"
                                           : "-o 'smpp.decode_sms_over_smpp:GSM 7-bit'";
    const std::string folder = dir_ + "tshark-" + dest + "/";
    fs::create_directories(folder);
    const std::vector<Packet> packets = mms_tshark::DecodeSubmits(submits, folder, options);
    EXPECT_EQ(packets.size(), sent.size()) << dest;
    for (size_t i = 0; i < sent.size() && i < packets.size(); ++i) sent[i].fields = packets[i];
    return sent;
  }
  // Tarskr's Smart Messaging tone for an RTTTL tone, as hexadecimal text.
  std::string NokiaTone(const std::string& rtttl) {
    const std::string in = dir_ + "tone.rtl", out = dir_ + "tone.nok";
    std::ofstream(in, std::ios::trunc) << rtttl;
    const RunResult r = RunProgram({Env("TARSK_BIN") + "/Tarskr", "krumbel", in, out});
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.output;
    return ReadFile(out);
  }

  std::unique_ptr<NodeSmsc> smsc_;
};

const char kTune[] = "Tune:d=4,o=5,b=100:8c6,8p,4.e,a4,16g#5,2f.";

// 12 bits a note: with the octave change, a tone of 134 octets.
std::string LongTone() {
  std::string tone = "Long:d=8,o=5,b=125:c6,";
  for (int i = 1; i <= 78; ++i) tone += i % 2 ? "16d#.," : "c,";
  tone.pop_back();
  return tone;
}
// A tone of 118 octets: 236 hexadecimal characters.
std::string SCKLTone() {
  std::string tone = "Sckl:d=8,o=5,b=125:";
  for (int i = 0; i < 69; ++i) tone += "c,";
  tone.pop_back();
  return tone;
}

std::string LongMelody() {
  std::string melody;
  for (int i = 0; i < 50; ++i) melody += "c2d2";
  return melody;
}

// The element's text of an iMelody element (after its position octet).
std::string Melody(const Sent& m) { return Text(ValueOctets(m.fields, "gsm_sms.dis_iei_uds.user_defined_sound")); }

TEST_F(MediaOverSMPP, RingTonesPicturesAndEMSTextAsTheSMSCTookThem) {
  // Two pictures made by ImageMagick: 72 x 14 and 160 x 16 pixels.
  const std::string small = dir_ + "small.png", tall = dir_ + "tall.png";
  ASSERT_TRUE(RunProgram({Tool("convert"), "-size", "72x14", "xc:white", "-fill", "black", "-draw", "rectangle 3,2 40,9",
                          "-draw", "point 71,13", "-draw", "point 0,0", "png:" + small})
                  .finished);
  ASSERT_TRUE(RunProgram({Tool("convert"), "-size", "160x16", "xc:white", "-fill", "black", "-draw",
                          "rectangle 5,3 150,12", "-fill", "white", "-draw", "line 0,0 159,15", "-fill", "black",
                          "-draw", "point 159,0", "-draw", "point 0,15", "png:" + tall})
                  .finished);
  const std::string longTone = NokiaTone(LongTone()), scklTone = NokiaTone(SCKLTone());
  ASSERT_EQ(longTone.size(), 268u) << "the tone no longer makes 134 octets";
  ASSERT_EQ(scklTone.size(), 236u);
  const std::string longIMelody =
      "BEGIN:IMELODY\r\nVERSION:1.2\r\nNAME:Long\r\nBEAT:90\r\nMELODY:" + LongMelody() + "\r\nEND:IMELODY\r\n";
  const std::string caption20 = "Twenty characters!!!";

  // The 72 x 14 bitmap as one message carries it, to compare with its strips.
  std::vector<uint8_t> smallBitmap;

  using Messages = std::vector<Sent>;
  struct Case {
    std::string dest;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string upload;  // a picture sent as PictureMessageDataFile
    size_t messages;
    bool packedText;
    std::function<void(const Messages&)> check;
  };
  auto expectConcatenated = [](const Messages& got) {
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Show(got[i].fields, "gsm_sms.udh.mm.msg_parts"), std::to_string(got.size()));
      EXPECT_EQ(Show(got[i].fields, "gsm_sms.udh.mm.msg_part"), std::to_string(i + 1));
      EXPECT_EQ(Show(got[i].fields, "gsm_sms.udh.mm.msg_id"), Show(got[0].fields, "gsm_sms.udh.mm.msg_id"));
    }
  };
  auto ports = [](const Messages& got, const std::string& port) {
    for (const Sent& m : got) {
      EXPECT_EQ(m.dcs, 0xF5);
      EXPECT_EQ(Show(m.fields, "gsm_sms.destination_port"), port);
      EXPECT_EQ(Show(m.fields, "gsm_sms.originator_port"), port);
    }
  };
  auto joined = [](const Messages& got) {
    std::vector<uint8_t> all;
    for (const Sent& m : got) {
      const std::vector<uint8_t> body = Body(m);
      all.insert(all.end(), body.begin(), body.end());
    }
    return all;
  };
  const std::string otbHeader72x14("\x00\x48\x0E\x01", 4);

  const std::vector<Case> cases = {
      // EMS iMelody from RTTTL: the whole object in one header, no text.
      {"4701", {{"RingToneDataText", kTune}, {"RingToneOut", "EMS"}}, "", 1, true,
       [](const Messages& got) {
         EXPECT_EQ(Shown(got[0].fields, "gsm_sms.ie_identifier"), std::vector<std::string>{"0x0c"});
         EXPECT_EQ(Show(got[0].fields, "gsm_sms.dis_iei_uds.position"), "0");
         const std::string melody = Melody(got[0]);
         EXPECT_TRUE(melody.starts_with("BEGIN:IMELODY\r\n")) << melody;
         EXPECT_NE(melody.find("MELODY:*5c3r3e2.*3a2#g4f1.\r\nEND:IMELODY\r\n"), std::string::npos) << melody;
         EXPECT_TRUE(Body(got[0]).empty());
       }},
      // A long iMelody: concatenated, the count in the first, the melody cut between messages.
      {"4702", {{"RingToneDataText", longIMelody}, {"RingToneOut", "EMS"}}, "", 3, true,
       [&](const Messages& got) {
         expectConcatenated(got);
         EXPECT_EQ(Show(got[0].fields, "gsm_sms.dis_iei_upi.num_corresponding_objects"), "3");
         std::string melody;
         for (size_t i = 0; i < got.size(); ++i) {
           EXPECT_EQ(Shown(got[i].fields, "gsm_sms.dis_iei_upi.num_corresponding_objects").size(), i == 0 ? 1u : 0u);
           const std::string text = Melody(got[i]);
           const std::string head = i == 0 ? "BEGIN:IMELODY\r\nVERSION:1.2\r\nNAME:Long\r\nBEAT:90\r\nMELODY:"
                                           : "BEGIN:IMELODY\r\nVERSION:1.2\r\nMELODY:";
           ASSERT_TRUE(text.starts_with(head)) << text;
           ASSERT_TRUE(text.ends_with("\r\nEND:IMELODY\r\n")) << text;
           melody += text.substr(head.size(), text.size() - head.size() - 15);
         }
         EXPECT_EQ(melody, LongMelody());
       }},
      {"4703", {{"RingToneDataText", kTune}, {"RingToneOut", "EMSShort"}}, "", 1, true,
       [](const Messages& got) { EXPECT_EQ(Melody(got[0]), "MELODY:*5c3r3e2.*3a2#g4f1."); }},
      // Smart Messaging: 134 octets to port 5505 in two messages, joined whole again by tshark.
      {"4704", {{"RingToneDataText", LongTone()}, {"RingToneOut", "Nokia"}}, "", 2, false,
       [&](const Messages& got) {
         ports(got, "5505");
         expectConcatenated(got);
         EXPECT_EQ(Show(got[1].fields, "gsm_sms_ud.reassembled.length"), "134");
         EXPECT_EQ(UpperHex(joined(got)), longTone);
       }},
      {"4705", {{"RingToneDataText", SCKLTone()}, {"RingToneOut", "NokiaSCKL"}}, "", 2, false,
       [&](const Messages& got) {
         for (size_t i = 0; i < got.size(); ++i) {
           EXPECT_EQ(got[i].dcs, 0);
           EXPECT_FALSE(HasUDH(got[i]));
           const std::string text = Show(got[i].fields, "smpp.message_text");
           ASSERT_EQ(text.size(), 21u + 118u) << text;
           EXPECT_EQ(text.substr(0, 14), "//SCKL15811581");
           EXPECT_EQ(text.substr(14, 2), Show(got[0].fields, "smpp.message_text").substr(14, 2));  // the reference
           EXPECT_EQ(text.substr(16), (i == 0 ? "0201 " : "0202 ") + scklTone.substr(i * 118, 118));
         }
       }},
      // A 72 x 14 picture fits one message without a caption.
      {"4711", {{"PictureMessageOut", "EMS"}}, small, 1, true,
       [&](const Messages& got) {
         EXPECT_EQ(got[0].dcs, 0xF5);
         EXPECT_EQ(Shown(got[0].fields, "gsm_sms.ie_identifier"), std::vector<std::string>{"0x12"});
         std::vector<unsigned> strips;
         smallBitmap = JoinStrips(got, 9, 14, &strips);
         EXPECT_EQ(strips, std::vector<unsigned>{9});
         EXPECT_TRUE(Body(got[0]).empty());
       }},
      // With a 20-character caption: strips of 7 and 2 columns, the caption with the first.
      {"4712", {{"PictureMessageOut", "EMS"}, {"Text", caption20}}, small, 2, true,
       [&](const Messages& got) {
         expectConcatenated(got);
         EXPECT_EQ(Show(got[0].fields, "gsm_sms.dis_iei_upi.num_corresponding_objects"), "2");
         EXPECT_EQ(got[0].dcs, 0);
         EXPECT_EQ(Show(got[0].fields, "smpp.message_text"), caption20);
         EXPECT_TRUE(Body(got[1]).empty());
         std::vector<unsigned> strips;
         EXPECT_EQ(JoinStrips(got, 9, 14, &strips), smallBitmap);
         EXPECT_EQ(strips, (std::vector<unsigned>{7, 2}));
       }},
      // 16 pixels high: 7 columns first, 8 in the middle, the rest last; the
      // bitmap comes back through ImageMagick as the source in black and white.
      {"4713", {{"PictureMessageOut", "EMS"}}, tall, 3, true,
       [&](const Messages& got) {
         expectConcatenated(got);
         std::vector<unsigned> strips;
         const std::vector<uint8_t> bitmap = JoinStrips(got, 20, 16, &strips);
         EXPECT_EQ(strips, (std::vector<unsigned>{7, 8, 5}));
         const std::string otb = dir_ + "back.otb", png = dir_ + "back.png";
         std::ofstream(otb, std::ios::binary) << std::string("\x00\xA0\x10\x01", 4) << Text(bitmap);
         ASSERT_TRUE(RunProgram({Tool("convert"), "otb:" + otb, "png:" + png}).finished);
         EXPECT_EQ(BlackAndWhite("png:" + png), BlackAndWhite("png:" + tall));
       }},
      // A picture message to port 5514: "0", the caption item, then the whole OTA bitmap.
      {"4714", {{"PictureMessageOut", "Nokia"}, {"Text", "abc"}}, small, 2, false,
       [&](const Messages& got) {
         ports(got, "5514");
         expectConcatenated(got);
         EXPECT_EQ(Show(got[1].fields, "gsm_sms_ud.reassembled.length"), "140");
         const std::vector<uint8_t> body = joined(got);
         std::string expected = std::string("\x30\x00\x00\x03" "abc" "\x02\x00\x82", 10) + otbHeader72x14;
         expected += Text(smallBitmap);
         EXPECT_EQ(UpperHex(body), UpperHex(expected));
       }},
      // EMS text: the elements as tshark reads them and the text it decodes.
      {"4721", {{"EMSText", "<b>Hello</b>"}}, "", 1, true,
       [](const Messages& got) {
         EXPECT_EQ(mms_tshark::Hex(got[0].octets).substr(0, 12), "050a03000510");
         EXPECT_EQ(got[0].dcs, 0);
         EXPECT_EQ(Show(got[0].fields, "gsm_sms.formatting_mode.style_bold"), "1");
         EXPECT_EQ(Show(got[0].fields, "smpp.message_text"), "Hello");
       }},
      // Bold across a split: a run at position 0 of each message, together the whole text.
      {"4722", {{"EMSText", "<b>" + std::string(200, 'a') + "</b>"}}, "", 2, true,
       [&](const Messages& got) {
         expectConcatenated(got);
         size_t covered = 0;
         std::string text;
         for (const Sent& m : got) {
           EXPECT_EQ(Show(m.fields, "gsm_sms.dis_iei_tf.start_position"), "0");
           EXPECT_EQ(Show(m.fields, "gsm_sms.formatting_mode.style_bold"), "1");
           std::string part = Show(m.fields, "smpp.message_text");
           const size_t length = std::stoul(Show(m.fields, "gsm_sms.dis_iei_tf.length"));
           // Seven spare bits at the end read as one more character: the fill.
           if (part.size() == length + 1 && (part.back() == ' ' || part.back() == '\r')) part.pop_back();
           EXPECT_EQ(part.size(), length);
           covered += part.size();
           text += part;
         }
         EXPECT_EQ(covered, 200u);
         EXPECT_EQ(text, std::string(200, 'a'));
       }},
      // Colours by name and by number (after a blank).
      {"4723", {{"EMSText", "<color=red>ab</color><colour 12>cd"}}, "", 1, true,
       [](const Messages& got) {
         EXPECT_EQ(Shown(got[0].fields, "gsm_sms.dis_iei_tf.start_position"), (std::vector<std::string>{"0", "2"}));
         EXPECT_EQ(Shown(got[0].fields, "gsm_sms.dis_iei_tf.length"), (std::vector<std::string>{"2", "2"}));
         const std::vector<std::string> colours = Shown(got[0].fields, "gsm_sms.dis_iei_tf.foreground_colour");
         ASSERT_EQ(colours.size(), 2u);
         EXPECT_EQ(std::stoi(colours[0], nullptr, 0), 10);
         EXPECT_EQ(std::stoi(colours[1], nullptr, 0), 12);
         EXPECT_EQ(Show(got[0].fields, "smpp.message_text"), "abcd");
       }},
      {"4724", {{"EMSText", "<sound=tada>Hi"}}, "", 1, true,
       [](const Messages& got) {
         EXPECT_EQ(mms_tshark::Hex(got[0].octets).substr(0, 10), "040b020003");
         EXPECT_EQ(Show(got[0].fields, "gsm_sms.dis_iei_ps.position"), "0");
         EXPECT_EQ(Show(got[0].fields, "gsm_sms.dis_iei_ps.sound_number"), "3");
         EXPECT_EQ(Show(got[0].fields, "smpp.message_text"), "Hi");
       }},
      // Greek switches the message to UCS-2; positions count UCS-2 values.
      {"4725", {{"EMSText", "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC <b>\xCF\x83\xCE\xBF\xCF\x85</b>"}}, "", 1, true,
       [](const Messages& got) {
         EXPECT_EQ(got[0].dcs, 8);
         EXPECT_EQ(Show(got[0].fields, "gsm_sms.dis_iei_tf.start_position"), "5");
         EXPECT_EQ(Show(got[0].fields, "gsm_sms.dis_iei_tf.length"), "3");
         EXPECT_EQ(Show(got[0].fields, "smpp.message_text"),
                   "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC \xCF\x83\xCE\xBF\xCF\x85");
       }},
      // "é" is one GSM character, "€" an escape pair: "5" is character 7, "y" 10.
      {"4726", {{"EMSText", "caf\xC3\xA9 \xE2\x82\xAC<b>5</b> x<i>y</i>"}}, "", 1, true,
       [](const Messages& got) {
         EXPECT_EQ(got[0].dcs, 0);
         EXPECT_EQ(Shown(got[0].fields, "gsm_sms.dis_iei_tf.start_position"), (std::vector<std::string>{"7", "10"}));
         EXPECT_EQ(Shown(got[0].fields, "gsm_sms.dis_iei_tf.length"), (std::vector<std::string>{"1", "1"}));
         EXPECT_EQ(Shown(got[0].fields, "gsm_sms.formatting_mode.style_bold"), (std::vector<std::string>{"1", "0"}));
         EXPECT_EQ(Shown(got[0].fields, "gsm_sms.formatting_mode.style_italic"), (std::vector<std::string>{"0", "1"}));
         EXPECT_EQ(Show(got[0].fields, "smpp.message_text"), "caf\xC3\xA9 \xE2\x82\xAC" "5 xy");
       }},
  };

  Start();
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> fields{{"PhoneNumber", c.dest}};
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());
    const std::string answer = c.upload.empty() ? Submit(fields) : Submit(fields, {"PictureMessageDataFile", c.upload});
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK") << c.dest << "\n" << answer;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    const Messages got = SentTo(c.dest, c.messages, c.packedText);
    ASSERT_EQ(got.size(), c.messages);
    for (const Sent& m : got) EXPECT_EQ(HasUDH(m), c.dest != "4705");
    c.check(got);
  }

  // With room for one message a tone or picture that needs more is refused.
  gateway_->Kill(SIGTERM);
  Start("MaxRingToneFragmentCount=1\r\n");
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string upload, reason;
  } refusals[] = {
      {{{"PhoneNumber", "4731"}, {"RingToneDataText", LongTone()}, {"RingToneOut", "Nokia"}}, "",
       "Ringtone is too large for selected output format"},
      {{{"PhoneNumber", "4732"}, {"PictureMessageOut", "EMS"}}, tall, "Picture is too large for selected output format"},
  };
  for (const auto& r : refusals) {
    const std::string answer = r.upload.empty() ? Submit(r.fields) : Submit(r.fields, {"PictureMessageDataFile", r.upload});
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 400 Bad Request") << answer;
    EXPECT_NE(answer.find("<H1>\r\n" + r.reason + "\r\n</H1>"), std::string::npos) << answer;
  }
  // A tone within the limit still goes.
  EXPECT_NE(Submit({{"PhoneNumber", "4733"}, {"RingToneDataText", kTune}, {"RingToneOut", "Nokia"}}).find("200 OK"),
            std::string::npos);
  EXPECT_EQ(SentTo("4733", 1, false).size(), 1u);
  for (const std::string& line : smsc_->Lines("submit")) {
    EXPECT_NE(JsonField(line, "dest"), "4731");
    EXPECT_NE(JsonField(line, "dest"), "4732");
  }
}

}  // namespace
