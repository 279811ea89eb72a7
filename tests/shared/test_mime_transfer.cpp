// MIME transfer encodings and the part readers, checked against Python's
// quopri, base64 and email modules as independent peers: our encodings
// decode in Python to the input, and parts Python writes decode here to
// Python's payloads. A reader killed mid-part leaves no file behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/transfer_encoding.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "shared/text/file_util.h"
#include "shared/text/mime_part_file.h"
#include "tests/test_support/python_peer_util.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/temp_folder.h"

namespace {

using test_support::TempFolder;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteWhole(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string Line(size_t n, char c = 'a') { return std::string(n, c); }

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(random() & 0xFF));
  return s;
}

// Line ends as the quoted-printable encoder writes them: a lone CR or LF as CR LF.
std::string CrLfLineEnds(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' || in[i] == '\n') {
      out += "\r\n";
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Random text over an alphabet: mostly its letters (so that long lines and
// soft breaks occur), the rest its marking octets. The alphabet's first
// `marking` octets are those.
std::string RandomText(std::mt19937& random, size_t n, std::string_view alphabet, size_t marking) {
  std::string t;
  for (size_t i = 0; i < n; ++i) {
    const size_t pick = random() % 40;
    t.push_back(pick < 30 ? alphabet[marking + pick % (alphabet.size() - marking)] : alphabet[pick % marking]);
  }
  return t;
}

// The quoted-printable rules written one octet at a time, as the encoder's
// header states them: the encoders' fast paths must give the same text.
std::string OctetByOctetQuotedPrintable(std::string_view in, bool escapeLeadingDot) {
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    if (column == 79) {
      out += "=\r\n";
      column = 0;
    }
    const bool beforeLineEnd = i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n');
    if ((c < 0x20 && c != 0x1B) || c == '=' || c >= 0x80 || (c == ' ' && beforeLineEnd) ||
        (c == '.' && column == 0 && escapeLeadingDot)) {
      out += '=';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++column;
  }
  return out;
}

// The decoder's rules one character at a time: "=XX" the octet, "=" before
// CR LF, CR or LF removed with it, every other "=" kept.
std::string CharByCharQuotedPrintableDecode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 2 < in.size() && HexDigitOrNone(in[i + 1]) >= 0 && HexDigitOrNone(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitOrNone(in[i + 1]) * 16 + HexDigitOrNone(in[i + 2])));
      i += 2;
    } else if (in[i] == '=' && i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
      i += (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n') ? 2 : 1;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

TEST(TransferEncoding, ChoiceTable) {
  const std::string eight(20, '\xE9');
  struct Case {
    const char* what;
    std::string data;
    bool mm7;
    bool qpForMM7;
    TransferEncoding expected;
  } cases[] = {
      {"80-character lines", Line(80) + "\r\n" + Line(80) + "\r\n", false, false, TransferEncoding::kUnchanged},
      {"an 81-character line", Line(80) + "\r\n" + Line(81) + "\r\n", false, false, TransferEncoding::kQuotedPrintable},
      {"80 characters, no line end", Line(80), false, false, TransferEncoding::kUnchanged},
      {"one 0xE9", "caf\xE9\r\n", false, false, TransferEncoding::kQuotedPrintable},
      {"one 0xE9 for MM7", "caf\xE9\r\n", true, false, TransferEncoding::kUnchanged},
      {"one 0xE9 for MM7, allowed", "caf\xE9\r\n", true, true, TransferEncoding::kQuotedPrintable},
      {"nineteen 8-bit octets", eight.substr(1), false, false, TransferEncoding::kQuotedPrintable},
      {"twenty 8-bit octets", eight, false, false, TransferEncoding::kBase64},
      {"twenty 8-bit octets for MM7", eight, true, false, TransferEncoding::kBase64},
      {"a NUL", std::string("ab\0cd", 5), false, false, TransferEncoding::kBase64},
      {"a NUL after the twentieth mark", eight + std::string("\0", 1), false, false, TransferEncoding::kBase64},
      {"a dot after a line end", "ab\r\n.cd\r\n", false, false, TransferEncoding::kBase64},
      {"a dot starting the data", ".cd\r\n", false, false, TransferEncoding::kBase64},
      {"a dot inside a line", "a.b\r\n", false, false, TransferEncoding::kUnchanged},
      {"a bare LF", "ab\ncd", false, false, TransferEncoding::kQuotedPrintable},
      {"a bare CR", "ab\rcd", false, false, TransferEncoding::kQuotedPrintable},
      {"a TAB", "a\tb", false, false, TransferEncoding::kQuotedPrintable},
      {"ESC", "a\x1B" "b", false, false, TransferEncoding::kQuotedPrintable},
      {"empty", "", false, false, TransferEncoding::kUnchanged},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SelectTransferEncoding(c.data, c.mm7, c.qpForMM7), c.expected) << c.what;
}

TEST(TransferEncoding, EncoderEdges) {
  EXPECT_EQ(QuotedPrintableEncodeLines(Line(100)), Line(79) + "=\r\n" + Line(21));
  EXPECT_EQ(QuotedPrintableEncodeLines(Line(79) + "\r\n"), Line(79) + "\r\n");  // no break when the line ends
  EXPECT_EQ(QuotedPrintableEncodeLines("a=b"), "a=3Db");
  EXPECT_EQ(QuotedPrintableEncodeLines("\xE9"), "=E9");
  EXPECT_EQ(QuotedPrintableEncodeLines("a\nb\rc\r\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(QuotedPrintableEncodeLines("x\x1By\t"), "x\x1By=09");
  EXPECT_EQ(QuotedPrintableEncodeLines("end \r\nnext "), "end=20\r\nnext ");
  EXPECT_EQ(QuotedPrintableEncodeLines("a\r\n.b", true), "a\r\n=2Eb");
  EXPECT_EQ(QuotedPrintableEncodeLines(".b", true), "=2Eb");

  char buffer[8] = "a=b\xE9";
  QuotedPrintableEncode(buffer, sizeof buffer);  // "a=3Db=E9" cut before the half escape
  EXPECT_STREQ(buffer, "a=3Db");

  std::string sixty;
  for (int i = 0; i < 20; ++i) sixty += "xyz";
  std::string eighty;
  for (int i = 0; i < 20; ++i) eighty += "eHl6";
  EXPECT_EQ(Base64EncodeLines(sixty), eighty + "\r\n");
  EXPECT_EQ(Base64EncodeLines("\xFF"), "/w==");
  EXPECT_EQ(Base64EncodeLines(""), "");
  EXPECT_EQ(Base64EncodeLines(std::string(61, 'x')).substr(80, 2), "\r\n");

  EXPECT_EQ(BreakLinesAfterTags("<a/><b/>"), "<a/>\r\n<b/>\r\n");
  EXPECT_EQ(BreakLinesAfterTags("<a>\r\nx<b>\ny<c>\rz"), "<a>\r\nx<b>\r\ny<c>\r\nz");
  char tags[10] = "<a/><b/>";
  BreakLinesAfterTags(tags, sizeof tags);  // "<a/>\r\n<b/>\r\n" cut to 9, never inside CR LF
  EXPECT_STREQ(tags, "<a/>\r\n<b/");
}

TEST(TransferEncoding, BoundaryLines) {
  struct Case {
    const char* line;
    bool boundary;
    bool closing;
  } cases[] = {
      {"--abc", true, false},   {"--abc--  ", true, true}, {"--ABC\r\n", true, false}, {"--abcd", false, false},
      {"--abc--x", false, false}, {"-abc", false, false},  {"--abc \t", true, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBoundaryLine(c.line, "--abc"), c.boundary) << c.line;
    EXPECT_EQ(IsClosingBoundaryLine(c.line, "--abc"), c.closing) << c.line;
  }
  EXPECT_FALSE(IsBoundaryLine("--abc", ""));
  EXPECT_FALSE(IsClosingBoundaryLine("--", ""));
}

TEST(TransferEncoding, DecodersOnBadInput) {
  EXPECT_EQ(QuotedPrintableDecode("a=3Db=\r\nc=\nd=e=4=G="), "a=bcd=e=4=G=");
  char text[] = "x=E9=\r\ny";
  EXPECT_EQ(QuotedPrintableDecodeInPlace(text), 3u);
  EXPECT_STREQ(text, "x\xE9y");
  std::string out;
  // A group whose second character is outside the alphabet gives nothing.
  EXPECT_EQ(Base64DecodeWholeGroups("QUJD*QUJQUI=Q", out, false), 12u);
  EXPECT_EQ(out, "ABCAB");
  (void)Base64DecodeWholeGroups("QQ", out, true);
  EXPECT_EQ(out, "ABCABA");
}

// The encoders and the decoder against the octet-by-octet rules over random
// texts: binary data (an escape as likely as an octet kept), text with every
// marking octet, and the inputs that need the most room (every octet
// escaped, a blank before every line end, a dot after every line end).
TEST(TransferEncoding, QuotedPrintableMatchesItsRulesOnRandomText) {
  std::mt19937 random(20261215);
  const std::string marking = std::string("\r\n .=\t\x1B\xE9\x00\x7F\xFF", 11) + "abcdefghij";
  std::vector<std::string> inputs = {Line(5000, '\xFF'), Line(5000, '='), Line(79) + " \r\n" + Line(79) + ".",
                                     std::string(3000, ' ') + "\n"};
  std::string blanks, dots;
  for (int i = 0; i < 2000; ++i) blanks += " \n", dots += "\n.";
  inputs.insert(inputs.end(), {blanks, dots});
  for (int i = 0; i < 150; ++i) {
    inputs.push_back(RandomBytes(random() % 2000, static_cast<unsigned>(i)));
    inputs.push_back(RandomText(random, random() % 2000, marking, 11));
  }
  inputs.push_back(RandomBytes(300000, 11));
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    for (const bool dot : {false, true}) {
      const std::string expected = OctetByOctetQuotedPrintable(inputs[i], dot);
      ASSERT_EQ(QuotedPrintableEncodeLines(inputs[i], dot), expected) << "escapeLeadingDot " << dot;
      std::string appended = "Header: x\r\n\r\n";
      AppendQuotedPrintableLines(appended, inputs[i], dot);
      ASSERT_EQ(appended, "Header: x\r\n\r\n" + expected);
    }
    EXPECT_EQ(QuotedPrintableDecode(QuotedPrintableEncodeLines(inputs[i])), CrLfLineEnds(inputs[i]));
  }
  // Encoded-looking text with broken escapes, soft breaks and lower-case
  // digits, "=" dense or rare (the decoder takes runs of plain octets whole
  // where it is rare).
  const std::string encoded = "=\r\n0aF9gG x\xE9", sparse = "=0aF9gG x\xE9" "bcdhijklmnopqrstuvwxyz";
  for (int i = 0; i < 3000; ++i) {
    const std::string text = RandomText(random, random() % 600, i % 2 ? encoded : sparse, i % 2 ? 3 : 1);
    ASSERT_EQ(QuotedPrintableDecode(text), CharByCharQuotedPrintableDecode(text)) << ToHex(text);
  }
}

// Python decodes everything we encode back to the input (a lone CR or LF
// as the CR LF we write for it).
TEST(TransferEncoding, PythonDecodesOurEncodings) {
  std::vector<std::string> inputs = {Line(80),
                                     Line(81),
                                     "caf\xE9 cr\xE8me\r\nsecond line \r\n.third\r\n",
                                     std::string("nul\0and esc\x1B", 12),
                                     Line(300, 'z') + "\r\n" + Line(5) + " ",
                                     "a=b\tc\rd\ne",
                                     RandomBytes(3000, 7)};
  std::vector<std::string> qp, b64, expectedQp, expectedB64;
  for (const std::string& in : inputs) {
    qp.push_back(ToHex(QuotedPrintableEncodeLines(in, true)));
    b64.push_back(ToHex(Base64EncodeLines(in)));
    expectedQp.push_back(ToHex(CrLfLineEnds(in)));
    expectedB64.push_back(ToHex(in));
  }
  const auto qpBack = RunPython(
      "import sys, quopri\nfor a in sys.argv[1:]: print(quopri.decodestring(bytes.fromhex(a)).hex())", qp);
  const auto b64Back = RunPython(
      "import sys, base64\nfor a in sys.argv[1:]: print(base64.b64decode(bytes.fromhex(a)).hex())", b64);
  ASSERT_EQ(qpBack.size(), inputs.size());
  ASSERT_EQ(b64Back.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(qpBack[i], expectedQp[i]) << i;
    EXPECT_EQ(b64Back[i], expectedB64[i]) << i;
    // No line of ours passes the soft-break limit.
    std::istringstream lines(QuotedPrintableEncodeLines(inputs[i]));
    for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 79u * 3 + 2) << i;
  }
}

// The file encoders work piece by piece through one buffer: their files must
// equal the whole-text encoders' output for any input, pieces' edges
// included (a CR LF, a blank before a line end or a line's column across
// one; a line of base64 ending at one).
TEST(MimePartFile, FileEncodersWriteWhatTheTextEncodersGive) {
  TempFolder folder("mime-encode");
  // Text that exercises every rule: line ends, blanks, dots, "=", 8-bit, long lines.
  const std::string alphabet = std::string("\r\n .=\t\x1B\xE9\x00", 10) + "abcdefghij";
  std::mt19937 random(20261214);
  auto text = [&](size_t n) { return RandomText(random, n, alphabet, 10); };
  constexpr size_t kPiece = 16 * 1024;
  std::vector<std::string> inputs = {"", "a", Line(59), Line(60), Line(61), Line(180), RandomBytes(100000, 3)};
  for (size_t n : {kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 7, 250000ul}) inputs.push_back(text(n));
  for (size_t at : {kPiece - 1, kPiece, kPiece + 1}) {
    std::string crlf = Line(3 * kPiece, 'b'), blank = crlf, dot = crlf;
    crlf.replace(at - 1, 2, "\r\n");   // the pair split by a piece's edge
    blank.replace(at - 1, 2, " \r");    // a blank whose line end is in the next piece
    dot.replace(at - 1, 2, "\n.");      // a leading dot just after the edge
    inputs.insert(inputs.end(), {crlf, blank, dot});
  }
  for (int i = 0; i < 40; ++i) inputs.push_back(text(random() % (3 * kPiece)));
  inputs.push_back(text(25 << 20));  // results over 32 MB go on huge pages
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& in = inputs[i];
    const std::string qpFile = folder / "qp", b64File = folder / "b64";
    UniqueFd qp(::open(qpFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd b64(::open(b64File.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(QuotedPrintableEncodeToFile(in, qp.get()));
    ASSERT_TRUE(Base64EncodeToFile(in, b64.get()));
    EXPECT_EQ(ReadWhole(qpFile), QuotedPrintableEncodeLines(in, true));
    EXPECT_EQ(ReadWhole(b64File), Base64EncodeLines(in));
    std::string appended = "Header: x\r\n\r\n";  // as a mail's part is appended
    AppendBase64Lines(appended, in);
    EXPECT_EQ(appended, "Header: x\r\n\r\n" + ReadWhole(b64File));
    std::string pieces;
    ASSERT_TRUE(QuotedPrintableEncodePieces(in, false, [&](std::string_view p) {
      pieces.append(p);
      return true;
    }));
    EXPECT_EQ(pieces, QuotedPrintableEncodeLines(in));
  }
  // A failed write ends the encoding with a failure.
  UniqueFd closed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(Base64EncodeToFile(Line(1000), closed.get()));
  EXPECT_FALSE(QuotedPrintableEncodeToFile(Line(1000), closed.get()));
}

// The readers over a file, each starting at the part and left at the boundary.
struct PartFixture {
  TempFolder folder{"mime"};
  std::string Decode(const std::string& file, TransferEncoding how, std::string_view boundary, PartEnd* end,
                     std::string* after = nullptr) {
    WriteWhole(folder.path() + "in", file);
    UniqueFd in(::open((folder.path() + "in").c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open((folder.path() + "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    switch (how) {
      case TransferEncoding::kBase64: *end = Base64DecodePartToFile(in.get(), out.get(), boundary); break;
      case TransferEncoding::kQuotedPrintable:
        *end = QuotedPrintableDecodePartToFile(in.get(), out.get(), boundary);
        break;
      default: *end = CopyPartToFile(in.get(), out.get(), boundary); break;
    }
    if (after) {
      char rest[64] = {};
      const ssize_t got = ::read(in.get(), rest, sizeof rest - 1);
      *after = std::string(rest, got > 0 ? static_cast<size_t>(got) : 0);
    }
    return ReadWhole(folder.path() + "out");
  }
};

TEST(MimePartFile, ReadersStopAtTheBoundary) {
  PartFixture f;
  PartEnd end;
  std::string after;
  EXPECT_EQ(f.Decode("abc=\r\ndef\r\n..dot\r\n--abc\r\nnext", TransferEncoding::kQuotedPrintable, "--abc", &end, &after),
            "abcdef\r\n.dot\r\n");
  EXPECT_EQ(end, kPartAtBoundary);
  EXPECT_EQ(after, "--abc\r\nnext");

  // Base64 in one long line is read in pieces of 250 with the rest carried.
  const std::string bytes = RandomBytes(3001, 3);
  std::string text = Base64EncodeLines(bytes);
  std::string oneLine;
  for (char c : text)
    if (c != '\r' && c != '\n') oneLine.push_back(c);
  EXPECT_EQ(f.Decode("\r\n" + oneLine + "\r\n--abc--\r\n", TransferEncoding::kBase64, "--abc", &end, &after), bytes);
  EXPECT_EQ(end, kPartAtBoundary);
  EXPECT_EQ(after, "--abc--\r\n");
  // No boundary: the whole input, and the end of input told apart.
  EXPECT_EQ(f.Decode(text, TransferEncoding::kBase64, "--abc", &end), bytes);
  EXPECT_EQ(end, kPartAtEndOfInput);
  // Unpadded base64 at the end still gives its last octets.
  EXPECT_EQ(f.Decode("QUJDRA\r\n", TransferEncoding::kBase64, "--abc", &end), "ABCD");

  // A long line is copied whole, its pieces not split by line ends.
  const std::string longLine = Line(1000, 'q') + " " + Line(3000, 'r');
  EXPECT_EQ(f.Decode(longLine + "\r\nx\r\n--abc", TransferEncoding::kUnchanged, "--abc", &end), longLine + "\r\nx\r\n");
  EXPECT_EQ(f.Decode(longLine + "\r\n--abc", TransferEncoding::kQuotedPrintable, "--abc", &end), longLine + "\r\n");
  // A boundary-looking text inside a long line's piece is no boundary.
  const std::string tricky = Line(2099, 'q') + " --abc";
  EXPECT_EQ(f.Decode(tricky + "\r\n--abc", TransferEncoding::kUnchanged, "--abc", &end), tricky + "\r\n");
}

// Text encoded by our encoders and read back by the part readers, over many
// of the readers' 64 KB blocks with lines cut at every place of a block,
// gives the input (line ends as CR LF) and stops at the boundary behind it.
TEST(MimePartFile, PartReadersGiveBackWhatTheEncodersWrote) {
  PartFixture f;
  std::mt19937 random(77);
  const std::string marking = std::string("\r\n .=\t\xE9\x00", 8) + "abcdefghijklmnop";
  const std::vector<std::string> inputs = {RandomBytes(1500000, 21), RandomText(random, 1500000, marking, 8),
                                           RandomText(random, 1000, marking, 8)};
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    PartEnd end;
    std::string after;
    const std::string tail = "\r\n--b\r\nafter";
    // The line end in front of the boundary gives one more CR LF.
    EXPECT_EQ(f.Decode(QuotedPrintableEncodeLines(inputs[i], true) + tail, TransferEncoding::kQuotedPrintable, "--b",
                       &end, &after),
              CrLfLineEnds(inputs[i]) + "\r\n");
    EXPECT_EQ(end, kPartAtBoundary);
    EXPECT_EQ(after, "--b\r\nafter");
    EXPECT_EQ(f.Decode(Base64EncodeLines(inputs[i]) + tail, TransferEncoding::kBase64, "--b", &end, &after),
              inputs[i]);
    EXPECT_EQ(end, kPartAtBoundary);
    EXPECT_EQ(after, "--b\r\nafter");
  }
}

// Python's email generator writes a message with base64, quoted-printable and
// 7bit parts; each part read from its start decodes to Python's payload (the
// line end before a boundary belongs to the boundary, so the line readers
// give one more CR LF than the payload).
TEST(MimePartFile, PartsWrittenByPythonEmail) {
  TempFolder folder("mime-email");
  const std::string script =
      "import sys, random, email.policy\n"
      "from email.message import EmailMessage\n"
      "from email.mime.multipart import MIMEMultipart\n"
      "from email.mime.application import MIMEApplication\n"
      "from email.mime.text import MIMEText\n"
      "from email import charset\n"
      "d = bytes.fromhex(sys.argv[1]).decode()\n"
      "random.seed(5)\n"
      "binary = bytes(random.randrange(256) for _ in range(200000))\n"
      "text = \"caf\\u00e9 cr\\u00e8me = \" * 40 + \"\\n.dot line\\n\" + \"x\" * 200 + \"\\n\"\n"
      "m = MIMEMultipart(boundary=\"==b0und\")\n"
      "m.attach(MIMEApplication(binary))\n"
      "cs = charset.Charset(\"utf-8\"); cs.body_encoding = charset.QP\n"
      "t = MIMEText(\"\", \"plain\", cs); t.set_payload(text, cs); m.attach(t)\n"
      "m.attach(MIMEText(\"plain seven bit\\nsecond line\\n\", \"plain\", \"us-ascii\"))\n"
      "open(d + \"msg\", \"wb\").write(m.as_bytes(policy=email.policy.SMTP))\n"
      "for i, p in enumerate(m.get_payload()):\n"
      "    payload = p.get_payload(decode=True)\n"
      "    open(d + \"py%d\" % i, \"wb\").write(payload)\n"
      "print(\"ok\")\n";
  ASSERT_EQ(RunPython(script, {ToHex(folder.path())}), std::vector<std::string>{"ok"});
  UniqueFd in(::open((folder.path() + "msg").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in.valid());
  int part = 0;
  for (std::string line; ReadFileLine(in.get(), line, 4096);) {
    if (!IsBoundaryLine(line, "--==b0und") || IsClosingBoundaryLine(line, "--==b0und")) continue;
    TransferEncoding how = TransferEncoding::kUnchanged;
    while (ReadFileLine(in.get(), line, 4096) && !line.empty()) {
      if (line.find("base64") != std::string::npos) how = TransferEncoding::kBase64;
      if (line.find("quoted-printable") != std::string::npos) how = TransferEncoding::kQuotedPrintable;
    }
    const std::string outPath = folder.path() + "ours" + std::to_string(part);
    FlushTicket ticket = kNothingToFlush;
    ASSERT_EQ(PublishDecodedPart(in.get(), outPath, "--==b0und", how, &ticket), kPartAtBoundary) << part;
    EXPECT_TRUE(WaitForFlush(ticket));
    std::string ours = ReadWhole(outPath);
    std::string python = ReadWhole(folder.path() + "py" + std::to_string(part));
    if (how != TransferEncoding::kBase64) {
      std::string lf;
      for (char c : ours)
        if (c != '\r') lf.push_back(c);
      ours = lf;
      python += "\n";
    }
    EXPECT_EQ(ours, python) << "part " << part << " as " << static_cast<int>(how);
    ++part;
  }
  EXPECT_EQ(part, 3);
}

// A reader killed in the middle of a large part leaves neither a file under
// the final name nor a draft: the input is a pipe the test fills halfway.
TEST(MimePartFile, KilledMidPartLeavesNothing) {
  TempFolder folder("mime-kill");
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[1]);
    FlushTicket ticket;
    (void)PublishDecodedPart(pipeFds[0], folder.path() + "part.bin", "--b", TransferEncoding::kBase64, &ticket);
    ::_exit(0);
  }
  ::close(pipeFds[0]);
  const std::string line = Base64EncodeLines(RandomBytes(60 * 1000, 9));  // 1000 lines of 80
  size_t written = 0;
  while (written < 25u * 1024 * 1024) {
    ASSERT_TRUE(WriteAll(pipeFds[1], line));
    written += line.size();
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipeFds[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "a file or draft was left";
}

}  // namespace
