// The message model: a PDU of every message type the gateway and the centre
// meet decodes and encodes to the same octets, goes through the header text
// and back to the same octets, and reads in tshark's MMSE dissector as the
// model has it; hostile lengths and counts in exact-size buffers are
// refused; a bounded random-input loop holds decode(encode(decode(x))) ==
// decode(x).
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/mms_header_text.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "codec/wsp_numbers.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/temp_folder.h"

namespace {

using namespace mms_bytes;

// HTTP dates of the header text, for the tests: the C library's own.
bool FormatDate(uint64_t seconds, std::string& out) {
  // Breaks the seconds into UTC fields with gmtime_r and writes them in the HTTP date form. It
  // fails when either step fails, for example when strftime returns 0 because the text would not
  // fit in 64 characters. The text is appended, so out keeps what it already held.
  const auto t = static_cast<time_t>(seconds);
  tm u{};
  char text[64];
  if (gmtime_r(&t, &u) == nullptr || std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &u) == 0)
    return false;
  out += text;
  return true;
}
// Reads the same format back with strptime; timegm treats the fields as UTC, so a text written by
// FormatDate returns its seconds, cut to 32 bits. Text that does not match the format gives
// nullopt instead of a partial date.
std::optional<uint32_t> ParseDate(std::string_view text) {
  tm t{};
  const std::string s(text);
  if (strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t) == nullptr) return std::nullopt;
  return static_cast<uint32_t>(timegm(&t));
}
// One pair serves both directions, so the date text written by AppendHeaderText is the text
// ReadHeaderText and FieldText parse back in these tests.
constexpr mms::TextDates kDates{&FormatDate, &ParseDate};

// The same six octets go into several PDUs below, so those messages carry identical field bytes.
const Bytes kDate = {0x85, 0x04, 0x5A, 0x00, 0x00, 0x00};
// One field octet followed by Text(t); several PDUs share a transaction id through this helper so
// their octets stay comparable.
Bytes Tid(const std::string& t) { return Bytes{0x98} + Text(t); }
// The value v is a marker octet plus Text(a), and its size goes into a single octet. The cast
// keeps only the low 8 bits, so an address must keep v under 256 octets for the length to match.
Bytes From(const std::string& a) {
  const Bytes v = Bytes{0x80} + Text(a);
  return Bytes{0x89, static_cast<uint8_t>(v.size())} + v;
}
// A multipart entry in the order the decoder walks it: uintvar header length, uintvar data length,
// then headers, then data. For example, Part({0x83}, "abc") gives the lengths 1 and 3, then the
// octet 0x83, then the three data octets.
Bytes Part(const Bytes& headers, const std::string& data) {
  return Uintvar(headers.size()) + Uintvar(data.size()) + headers + Octets(data);
}

// A content type in the general form: its value length and the value.
Bytes General(const Bytes& value) { return Bytes{static_cast<uint8_t>(value.size())} + value; }

// name labels the SCOPED_TRACE output, and pdu is the input and also the expected re-encoding.
struct PduCase {
  const char* name;
  Bytes pdu;
  const char* type;  // tshark's name of the message type
};

// One PDU per message type, in the forms the gateway's writers use.
std::vector<PduCase> Pdus() {
  // The three-part body shared by m-send-req and m-retrieve-conf. The first part has a
  // general-form content type and a Content-ID. The second part carries a named header "X-Part".
  // The third declares a charset, and its data holds two-octet UTF-8.
  // EveryMessageTypeDecodesAndEncodesToItsOctets reads these parts back.
  const Bytes related = Bytes{0x84, 0x1B, 0xB3, 0x89} + Text("application/smil") + Bytes{0x8A} + Text("<0000>") +
                        Bytes{0x03} +
                        Part(General(Text("application/smil") + Bytes{0x85} + Text("p.smil")) + Bytes{0xC0, 0x22} +
                                 Text("<0000>"),
                             "<smil><img src=\"pic.jpg\"/></smil>") +
                        Part(Bytes{0x9E, 0x8E} + Text("pic.jpg") + Text("X-Part") + Text("x"), "\xFF\xD8jpeg") +
                        Part(Bytes{0x03, 0x83, 0x81, 0xEA}, "h\xC3\xA9llo");
  // Other tests index this list, so the order must hold: Pdus()[0] is m-send-req and Pdus()[4] is
  // m-retrieve-conf, which carries the related body.
  return {
      {"m-send-req", Bytes{0x8C, 0x80} + Tid("0000002A") + Bytes{0x8D, 0x92} + From("+4599/TYPE=PLMN") + Bytes{0x97} +
                         Text("+4512345/TYPE=PLMN") + Bytes{0x82} + Text("a@b.example") + Bytes{0x96, 0x05, 0xEA} +
                         Text("h\xC3\xA9") + Bytes{0x8A, 0x82, 0x8F, 0x82, 0x86, 0x80, 0x90, 0x81} + related,
       "m-send-req"},
      {"m-send-conf", Bytes{0x8C, 0x81} + Tid("0000002A") + Bytes{0x8D, 0x90, 0x92, 0x80, 0x8B} + Text("id-7"),
       "m-send-conf"},
      {"m-notification-ind", Bytes{0x8C, 0x82} + Tid("T-42") + Bytes{0x8D, 0x92} + From("+4511") + Bytes{0x96} +
                                 Text("(no subject)") + Bytes{0x8A, 0x80, 0x8E, 0x02, 0x75, 0x30, 0x88, 0x05, 0x81,
                                                              0x03, 0x09, 0x3A, 0x80, 0x83} +
                                 Text("http://mmsc.example/m/1"),
       "m-notification-ind"},
      {"m-notifyresp-ind", Bytes{0x8C, 0x83} + Tid("T-42") + Bytes{0x8D, 0x92, 0x95, 0x81, 0x91, 0x80},
       "m-notifyresp-ind"},
      {"m-retrieve-conf", Bytes{0x8C, 0x84} + Tid("T-17") + Bytes{0x8D, 0x93, 0x8B} + Text("MSG-1") + kDate +
                              From("+4930111/TYPE=PLMN") + Bytes{0x97} + Text("+4930222/TYPE=PLMN") + Bytes{0x96} +
                              Text("Greetings") + Bytes{0x99, 0x80, 0xB7} + Text("app") + Text("X-Own") + Text("v") +
                              related,
       "m-retrieve-conf"},
      {"m-acknowledge-ind", Bytes{0x8C, 0x85} + Tid("T-17") + Bytes{0x8D, 0x92, 0x91, 0x81}, "m-acknowledge-ind"},
      {"m-delivery-ind", Bytes{0x8C, 0x86, 0x8D, 0x92, 0x8B} + Text("MSG-1") + Bytes{0x97} + Text("+4930222/TYPE=PLMN") +
                             kDate + Bytes{0x95, 0x81},
       "m-delivery-ind"},
      {"m-read-rec-ind", Bytes{0x8C, 0x87, 0x8D, 0x92, 0x8B} + Text("MSG-1") + Bytes{0x97} + Text("+4930111/TYPE=PLMN") +
                             From("+4930222/TYPE=PLMN") + kDate + Bytes{0x9B, 0x80},
       "m-read-rec-ind"},
      {"m-read-orig-ind", Bytes{0x8C, 0x88, 0x8D, 0x92, 0x8B} + Text("MSG-1") + Bytes{0x97} +
                              Text("+4930111/TYPE=PLMN") + From("+4930222/TYPE=PLMN") + kDate + Bytes{0x9B, 0x81},
       "m-read-orig-ind"},
  };
}

// The octets of a vector in a buffer of exactly their size: a read past it is
// an error the address sanitizer reports.
mms::Decoded DecodeExact(const Bytes& pdu) {
  // An empty vector still gets one octet, so the copy has a real allocation behind it. The span
  // passed on keeps pdu.size(), so Decode may read none of it.
  const auto exact = std::make_unique<uint8_t[]>(pdu.size() + (pdu.empty() ? 1 : 0));
  std::copy(pdu.begin(), pdu.end(), exact.get());
  return mms::Decode(std::span<const uint8_t>(exact.get(), pdu.size()));
}

// A value written on one line: control characters and DEL become blanks,
// everything else (UTF-8 included) stays, after what the line already holds.
TEST(MmsMessage, OneLineBlanksControlCharactersOnly) {
  // Each case holds the input text and the line expected from it.
  struct Case {
    std::string text, line;
  };
  // CR LF becomes two blanks, not one, so the length is kept. NUL, 0x1F and DEL become three
  // blanks. UTF-8 bytes pass unchanged. The length argument is needed so the leading NUL is not
  // taken as the end of the literal.
  const std::vector<Case> cases = {
      {"a\r\nb", "a  b"}, {std::string("\0\x1F\x7F", 3), "   "}, {"caf\xC3\xA9 ~", "caf\xC3\xA9 ~"}, {"", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(OneLine(c.text), c.line);
    // The prefix checks that AppendOneLine appends after what out holds instead of replacing it.
    std::string out = "Key=";
    AppendOneLine(out, c.text);
    EXPECT_EQ(out, "Key=" + c.line);
  }
}

TEST(MmsMessage, EveryMessageTypeDecodesAndEncodesToItsOctets) {
  // Each PDU is decoded from an exact-size buffer, encoded again and compared as hex, so a
  // mismatch prints readable octets. Its type code must map through kMessageType to the name
  // tshark uses.
  for (const PduCase& c : Pdus()) {
    SCOPED_TRACE(c.name);
    const mms::Decoded d = DecodeExact(c.pdu);
    // An ASSERT failure ends the whole test here, not only this PDU; the trace names the PDU that
    // failed.
    ASSERT_TRUE(d.ok()) << mms::DecodeErrorText(d.error) << " at " << d.at;
    EXPECT_EQ(mms_tshark::Hex(mms::Encode(d.message)), mms_tshark::Hex(c.pdu));
    EXPECT_EQ(mms::FindToken(mms::kMessageType, d.message.MessageType())->name, c.type);
  }
  // The parts of the related body, as the model reads them.
  const mms::Decoded d = mms::Decode(Pdus()[4].pdu);
  ASSERT_EQ(d.message.parts.size(), 3u);
  EXPECT_EQ(d.message.contentType->Media(), "application/vnd.wap.multipart.related");
  EXPECT_EQ(d.message.contentType->TextOf(kWSPParamStart).value_or(""), "<0000>");
  EXPECT_EQ(d.message.parts[0].contentType.Media(), "application/smil");
  // The Content-ID keeps the quote character the part's header carries, so it differs from the
  // start parameter "<0000>" read just above.
  EXPECT_EQ(d.message.parts[0].ContentId().value_or(""), "\"<0000>");
  EXPECT_EQ(d.message.parts[1].ContentLocation().value_or(""), "pic.jpg");
  EXPECT_EQ(d.message.parts[1].headers[1].name(), "X-Part");
  EXPECT_EQ(d.message.parts[2].contentType.Charset().value_or(""), "utf-8");
  EXPECT_EQ(std::string(d.message.parts[2].data.begin(), d.message.parts[2].data.end()), "h\xC3\xA9llo");
  EXPECT_EQ(d.message.TextOf(kMMSMessageId).value_or(""), "MSG-1");
}

// The parts' data left in the PDU: the same message as Decode's once each
// view is copied back, every view inside the PDU, and the same fault.
TEST(MmsMessage, PartDataViewedInThePduAreThoseDecodeCopies) {
  // head gives message type 0x84, as the hostile-input test checks, and a transaction id. The
  // cases built on it differ only in what follows.
  const Bytes head = Bytes{0x8C, 0x84} + Tid("t");
  std::vector<std::pair<std::string, Bytes>> pdus;
  for (const PduCase& c : Pdus()) pdus.emplace_back(c.name, c.pdu);
  // The extra cases reach paths the well-formed PDUs do not: headers that cannot be walked, a
  // second part cut short (an error return), an empty part, and a body that is not multipart.
  pdus.emplace_back("a part with headers that cannot be walked", head + Bytes{0x84, 0xA3, 0x01, 0x01, 0x01, 0x1F, 'a'});
  pdus.emplace_back("a second part cut", head + Bytes{0x84, 0xA3, 0x02} + Part({0x83}, "abc") + Bytes{0x01, 0x7F, 0x83});
  pdus.emplace_back("an empty part", head + Bytes{0x84, 0xA3, 0x01} + Part({0x83}, ""));
  pdus.emplace_back("a single body", head + Bytes{0x84, 0x83, 'b', 'o', 'd', 'y'});
  for (const auto& [name, pdu] : pdus) {
    SCOPED_TRACE(name);
    const auto exact = std::make_unique<uint8_t[]>(pdu.size());
    std::copy(pdu.begin(), pdu.end(), exact.get());
    const std::span<const uint8_t> in(exact.get(), pdu.size());
    // Both decodes read the same exact buffer, so the views in partData can be checked against its
    // bounds.
    const mms::Decoded copied = mms::Decode(in);
    mms::Decoded viewed = mms::DecodeViewingPartData(in);
    EXPECT_EQ(viewed.error, copied.error);
    EXPECT_EQ(viewed.at, copied.at);
    // partData must hold one view per part even when decoding fails. Each part's own data stays
    // empty; it is filled from the view, so the two messages can be compared whole.
    ASSERT_EQ(viewed.partData.size(), viewed.message.parts.size());
    for (size_t i = 0; i < viewed.partData.size(); ++i) {
      const std::span<const uint8_t> data = viewed.partData[i];
      EXPECT_TRUE(viewed.message.parts[i].data.empty());
      // An empty view may point anywhere, so only a non-empty view has to lie inside the input.
      EXPECT_TRUE(data.empty() || (data.data() >= in.data() && data.data() + data.size() <= in.data() + in.size()));
      viewed.message.parts[i].data.assign(data.begin(), data.end());
    }
    EXPECT_TRUE(viewed.message == copied.message);
  }
}

// The round trip: decode, write the header text with kDates, read it back, then encode. refused
// collects the text the reader could not take; any entry fails the case and prints the text.
TEST(MmsMessage, HeaderTextReadsBackToTheSameOctets) {
  for (const PduCase& c : Pdus()) {
    SCOPED_TRACE(c.name);
    const mms::Decoded d = mms::Decode(c.pdu);
    ASSERT_TRUE(d.ok());
    std::string text;
    mms::AppendHeaderText(d.message, text, kDates);
    std::vector<std::string> refused;
    mms::MmsMessage back = mms::ReadHeaderText(text, kDates, &refused);
    EXPECT_TRUE(refused.empty()) << text;
    // The text names the part files; the parts themselves travel beside it.
    back.multipart = d.message.multipart;
    // Copying multipart, parts and body from the decoded message leaves the encoded octets
    // depending only on what went through the text.
    back.parts = d.message.parts;
    back.body = d.message.body;
    EXPECT_EQ(mms_tshark::Hex(mms::Encode(back)), mms_tshark::Hex(c.pdu)) << text;
  }
}

// The default TextStyle writes short names, Standard writes "X-Mms-" names and Submission writes
// "X-MMS-" names, while From has the same spelling in every style.
TEST(MmsMessage, StylesSpellTheSameFieldTheirWays) {
  const mms::Decoded d = mms::Decode(Pdus()[0].pdu);
  ASSERT_TRUE(d.ok());
  // Cut to the first four headers, with no content type, so each style's whole output can be
  // compared exactly.
  auto textOf = [&](const mms::TextStyle& style) {
    mms::MmsMessage headers = d.message;
    headers.headers.resize(4);  // type, transaction id, version, From
    headers.contentType.reset();
    std::string out;
    mms::AppendHeaderText(headers, out, kDates, style);
    return out;
  };
  EXPECT_EQ(textOf({}), "Message-type: m-send-req\r\nTransaction-id: 0000002A\r\nMMS-version: 1.2\r\n"
                        "From: +4599/TYPE=PLMN\r\n");
  EXPECT_EQ(textOf({mms::Spelling::Standard}),
            "X-Mms-Message-Type: m-send-req\r\nX-Mms-Transaction-ID: 0000002A\r\nX-Mms-MMS-Version: 1.2\r\n"
            "From: +4599/TYPE=PLMN\r\n");
  EXPECT_EQ(textOf({mms::Spelling::Submission}),
            "X-MMS-Message-Type: m-send-req\r\nX-MMS-Transaction-ID: 0000002A\r\nX-MMS-MMS-Version: 1.2\r\n"
            "From: +4599/TYPE=PLMN\r\n");
  // The centre's content type line: only Q, charset and named parameters.
  mms::TextStyle centre;
  // With everyParameter off, none of the related type's parameters survive, so only the media type
  // is written.
  centre.everyParameter = false;
  EXPECT_EQ(mms::ContentTypeText(*mms::Decode(Pdus()[4].pdu).message.contentType, kDates, centre),
            "application/vnd.wap.multipart.related");
  // A From with a character set: "?charset?address" here, an encoded word there.
  const Bytes latin = Bytes{0x89, 0x07, 0x80, 0x05, 0x84} + Text("caf\xE9");
  const mms::Header from = mms::Decode(latin).message.headers.at(0);
  centre.fromAsEncodedWord = true;
  EXPECT_EQ(mms::FieldText(*mms::FindField(kMMSFrom), from.value, kDates).value_or(""), "?iso-8859-1?caf\xE9");
  EXPECT_EQ(mms::FieldText(*mms::FindField(kMMSFrom), from.value, kDates, centre).value_or(""),
            "=?iso-8859-1?Q?caf=E9?=");
}

TEST(MmsMessage, TsharkReadsEveryEncodedPduAsTheModelHasIt) {
  // The test runs only when the tshark peers are present. The temporary folder is passed to
  // mms_tshark::Decode as its working place.
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  test_support::TempFolder folder("mms-model-tshark");
  const auto cases = Pdus();
  std::vector<Bytes> encoded;
  std::vector<mms::MmsMessage> models;
  // tshark reads the model's own encoding, not the input octets, so what it shows is what Encode
  // writes.
  for (const PduCase& c : cases) {
    models.push_back(mms::Decode(c.pdu).message);
    encoded.push_back(mms::Encode(models.back()));
  }
  // All PDUs go to tshark in one run and come back as one packet each, in order. That is why the
  // count is asserted and packets pair with cases by index.
  const auto packets = mms_tshark::Decode(encoded, folder.path());
  ASSERT_EQ(packets.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const mms_tshark::Field* type = mms_tshark::Find(packets[i], "mmse.message_type");
    ASSERT_NE(type, nullptr);
    EXPECT_NE(type->showname.find(cases[i].type), std::string::npos) << type->showname;
    // Every text field the model holds, with the same text.
    struct Shown {
      uint8_t code;
      const char* field;
    };
    // For each listed field, tshark shows it exactly when the model holds it, and with the same
    // text.
    for (const Shown& s : {Shown{kMMSTransactionId, "mmse.transaction_id"}, Shown{kMMSMessageId, "mmse.message_id"},
                           Shown{kMMSTo, "mmse.to"}, Shown{kMMSContentLocation, "mmse.content_location"}}) {
      const auto text = models[i].TextOf(s.code);
      const mms_tshark::Field* f = mms_tshark::Find(packets[i], s.field);
      EXPECT_EQ(f != nullptr, text.has_value()) << s.field;
      if (f != nullptr && text) {
        EXPECT_EQ(f->show, *text) << s.field;
      }
    }
    const mms_tshark::Field* version = mms_tshark::Find(packets[i], "mmse.mms_version");
    ASSERT_NE(version, nullptr);
    // tshark shows the version as text, so it is compared with the model's FieldText of that
    // field.
    EXPECT_EQ(version->show,
              mms::FieldText(*mms::FindField(kMMSVersion), models[i].Find(kMMSVersion)->value, kDates).value_or(""));
    // The multipart: as many entries as parts.
    size_t entries = 0;
    while (mms_tshark::Find(packets[i], "wsp.multipart", entries) != nullptr) ++entries;
    EXPECT_EQ(entries, models[i].parts.size());
  }
}

// Every case decodes from an exact-size buffer, so a read past the end would be reported on top of
// a wrong error code.
TEST(MmsMessage, HostileLengthsAndCountsAreRefusedInExactBuffers) {
  const Bytes head = Bytes{0x8C, 0x84} + Tid("t");
  struct Case {
    const char* name;
    Bytes pdu;
    mms::DecodeError error;
  };
  // "10,000 parts counted" declares the count but supplies one part, so it is refused on the count
  // alone. "no entry count" gets NoParts rather than Cut.
  const Case cases[] = {
      {"value length past the end", head + Bytes{0x96, 0x1F, 0x83, 0x00, 'a'}, mms::DecodeError::Cut},
      {"short length past the end", head + Bytes{0x89, 0x05, 0x80, 'a'}, mms::DecodeError::Cut},
      {"text without its NUL", head + Bytes{0x8B, 'a', 'b'}, mms::DecodeError::Cut},
      {"uintvar past 35 bits", head + Bytes{0x96, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, mms::DecodeError::Cut},
      {"Content-Type cut", head + Bytes{0x84, 0x1F}, mms::DecodeError::Cut},
      {"10,000 parts counted", head + Bytes{0x84, 0xA3} + Uintvar(10000) + Part({0x83}, "a"),
       mms::DecodeError::TooMany},
      {"a part's header length past the end", head + Bytes{0x84, 0xA3, 0x01, 0x7F, 0x01, 0x83, 'a'},
       mms::DecodeError::Cut},
      {"a part's data length past the end", head + Bytes{0x84, 0xA3, 0x01, 0x01, 0x7F, 0x83, 'a'},
       mms::DecodeError::Cut},
      {"a part's lengths summing past the end", head + Bytes{0x84, 0xA3, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x8F, 0xFF,
                                                             0xFF, 0xFF, 0x7F, 0x83},
       mms::DecodeError::Cut},
      {"no entry count", head + Bytes{0x84, 0xA3, 0x80}, mms::DecodeError::NoParts},
      {"a Date longer than its row", head + Bytes{0x85, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, mms::DecodeError::TooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mms::Decoded d = DecodeExact(c.pdu);
    EXPECT_EQ(d.error, c.error) << mms::DecodeErrorText(d.error);
    // at is where decoding stopped, and it never lies beyond the input, even on a fault.
    EXPECT_LE(d.at, c.pdu.size());
    // What came before the fault stays.
    EXPECT_EQ(d.message.MessageType(), 0x84);
  }
  // A field longer than its row allows is left out; what stands behind it is read.
  const mms::Decoded around = DecodeExact(head + Bytes{0x85, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x86, 0x80});
  EXPECT_EQ(around.error, mms::DecodeError::TooLong);
  EXPECT_EQ(around.message.Find(kMMSDate), nullptr);
  EXPECT_NE(around.message.Find(kMMSDeliveryReport), nullptr);
  // The body's offset is known past a field too long, a Content-Type too long
  // included, and only once the walk passed a Content-Type.
  const Bytes longType = Bytes{0x84, 0x1F} + Uintvar(9000) + Bytes(9000, 0x41);
  struct BodyCase {
    const char* name;
    Bytes header;
    bool hasBody;
  };
  const BodyCase bodies[] = {
      {"after a field too long", head + Bytes{0x85, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x84, 0x83}, true},
      {"after a Content-Type too long", head + longType, true},
      {"no Content-Type", head + Bytes{0x86, 0x80}, false},
      {"a field cut before it", head + Bytes{0x8B, 'a'}, false},
  };
  for (const BodyCase& c : bodies) {
    const Bytes pdu = c.header + Bytes{'b', 'o', 'd', 'y'};
    // bodyAt must be the same whether or not only headers are decoded, and must equal the header
    // length: the body starts right after it.
    for (bool headersOnly : {true, false}) {
      const mms::Decoded d = mms::Decode(pdu, headersOnly);
      ASSERT_EQ(d.bodyAt.has_value(), c.hasBody) << c.name;
      if (c.hasBody) {
        EXPECT_EQ(*d.bodyAt, c.header.size()) << c.name;
      }
    }
  }
  // A part whose own lengths are right but whose headers cannot be read keeps
  // them as they stand, and its data.
  const Bytes odd = head + Bytes{0x84, 0xA3, 0x01, 0x01, 0x01, 0x1F, 'a'};
  const mms::Decoded kept = DecodeExact(odd);
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept.message.parts.size(), 1u);
  EXPECT_EQ(kept.message.parts[0].contentType.Media(), "");
  EXPECT_EQ(kept.message.parts[0].rest, Bytes{0x1F});
  EXPECT_EQ(mms::Encode(kept.message), odd);
  // 10,000 real parts: more than a message may have.
  Bytes many = head + Bytes{0x84, 0xA3, 0x01};
  // Each appended three-octet entry is a whole part with a one-octet header and empty data, so the
  // limit is reached by parts that are really present.
  for (int i = 0; i < 10000; ++i) many = many + Bytes{0x01, 0x00, 0x83};
  EXPECT_EQ(DecodeExact(many).error, mms::DecodeError::TooMany);
  // 2,000 fields.
  Bytes fields = head;
  // Repeats of one field count toward the limit too: 2,000 copies give TooMany.
  for (int i = 0; i < 2000; ++i) fields = fields + Bytes{0x86, 0x80};
  EXPECT_EQ(DecodeExact(fields).error, mms::DecodeError::TooMany);
}

TEST(MmsMessage, RandomInputDecodesToWhatItsEncodingDecodesTo) {
  // A fixed seed makes every run draw the same inputs, so a failure can be reproduced from its
  // hex.
  std::mt19937 random(20240611);
  std::vector<Bytes> seeds;
  for (const PduCase& c : Pdus()) seeds.push_back(c.pdu);
  size_t decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes x;
    // One round in four is random bytes up to 63 long. The others take a seed PDU and make 1 to 4
    // edits, each an overwrite, a deletion or an insertion at a random position.
    if (round % 4 == 0) {
      x.resize(random() % 64);
      for (uint8_t& b : x) b = static_cast<uint8_t>(random());
    } else {
      x = seeds[random() % seeds.size()];
      const int edits = 1 + static_cast<int>(random() % 4);
      // Deletions can empty x, and random() % x.size() would then divide by zero.
      for (int e = 0; e < edits && !x.empty(); ++e) {
        const size_t at = random() % x.size();
        switch (random() % 3) {
          case 0: x[at] = static_cast<uint8_t>(random()); break;
          case 1: x.erase(x.begin() + static_cast<std::ptrdiff_t>(at)); break;
          default: x.insert(x.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random())); break;
        }
      }
    }
    const mms::Decoded d = DecodeExact(x);
    // These checks come before the success test, so they also hold for partial messages: at stays
    // inside the input, and the header text can be written.
    ASSERT_LE(d.at, x.size());
    std::string text;
    mms::AppendHeaderText(d.message, text, kDates);  // never past a value either
    if (!d.ok()) continue;
    ++decoded;
    // The property: an accepted message encodes to octets that decode again, to an equal model.
    const mms::Decoded again = DecodeExact(mms::Encode(d.message));
    ASSERT_TRUE(again.ok()) << mms_tshark::Hex(x);
    ASSERT_TRUE(again.message == d.message) << mms_tshark::Hex(x);
  }
  // Without this, mutations that were always rejected would pass vacuously; more than 1000 of the
  // 20000 rounds must decode.
  EXPECT_GT(decoded, 1000u);
}

}  // namespace
