// Base64 and UCS-2 against Python's base64 and codecs modules, independent
// readers and writers of the same formats: every sample encoded by us is
// decoded by Python and every sample Python encodes is decoded by us.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/hex.h"
#include "codec/ucs2.h"
#include "tests/test_support/run_command.h"

namespace {

// Runs a Python script over hex arguments; one output line per argument.
std::vector<std::string> Python(const std::string& script, const std::vector<std::string>& hexArgs) {
  // The script goes inside single quotes, so it must contain none; the scripts use escaped double
  // quotes instead.
  std::string command = "python3 -c '" + script + "'";
  // An empty argument would vanish from the shell command, so it is written as "-", and each
  // script maps "-" back to an empty string.
  for (const std::string& a : hexArgs) command += " " + (a.empty() ? std::string("-") : a);
  std::istringstream in(RunCommand(command));
  std::vector<std::string> lines;
  // Callers rely on one line per argument, in order, and check the count before pairing lines with
  // samples.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Samples() {
  // Lengths 0 to 6 cover every base64 padding case, and the three-octet sample adds NUL and high
  // octets. The random samples have lengths 1, 8, 15, 22, 29 and 36, and the fixed seed keeps them
  // the same on every run.
  std::vector<std::string> samples = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xFF\x80", 3)};
  std::mt19937 random(30);
  for (size_t n = 1; n < 40; n += 7) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(random() & 0xFF));
    samples.push_back(s);
  }
  return samples;
}

TEST(PythonPeers, Base64BothWays) {
  const std::vector<std::string> samples = Samples();
  std::vector<std::string> ours, hex;
  for (const std::string& s : samples) {
    // Both lists travel as hex, so any octet, NUL included, passes safely as a shell argument.
    ours.push_back(UpperHex(EncodeBase64(s)));
    hex.push_back(UpperHex(s));
  }
  // Python decodes our text, and encodes the octets for us to decode.
  const std::vector<std::string> decoded = Python(
      "import sys, base64\nfor a in sys.argv[1:]:\n    a = \"\" if a == \"-\" else a\n"
      "    print(base64.b64decode(bytes.fromhex(a)).hex().upper())",
      ours);
  const std::vector<std::string> encoded = Python(
      "import sys, base64\nfor a in sys.argv[1:]:\n    a = \"\" if a == \"-\" else a\n"
      "    print(base64.b64encode(bytes.fromhex(a)).decode())",
      hex);
  ASSERT_EQ(decoded.size(), samples.size());
  ASSERT_EQ(encoded.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(decoded[i], hex[i]) << i;
    EXPECT_EQ(encoded[i], EncodeBase64(samples[i])) << i;
    // Decoding Python's encoding checks our reader as well, beyond our writer matching Python's
    // text.
    EXPECT_EQ(DecodeBase64(encoded[i]), samples[i]) << i;
  }
}

TEST(PythonPeers, UCS2AgainstUTF16BigEndian) {
  const std::vector<std::string> texts = {"", "abc", "caf\xC3\xA9", "\xD0\x9F\xD1\x80\xD0\xB8", "\xE2\x82\xAC 5",
                                          "\xF0\x9F\x98\x80 smile", "\xE4\xB8\xAD\xE6\x96\x87"};
  std::vector<std::string> utf8Hex, ucs2Hex;
  for (const std::string& t : texts) {
    utf8Hex.push_back(UpperHex(t));
    std::string octets;
    // Each value is written high octet first to match utf-16-be. Characters beyond the basic plane
    // come out as two values, a surrogate pair.
    for (char16_t v : UTF8ToUCS2(t)) {
      octets.push_back(static_cast<char>(v >> 8));
      octets.push_back(static_cast<char>(v & 0xFF));
    }
    ucs2Hex.push_back(UpperHex(octets));
  }
  const std::vector<std::string> python = Python(
      "import sys, codecs\nfor a in sys.argv[1:]:\n    a = \"\" if a == \"-\" else a\n"
      "    print(codecs.encode(bytes.fromhex(a).decode(\"utf-8\"), \"utf-16-be\").hex().upper())",
      utf8Hex);
  ASSERT_EQ(python.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ucs2Hex[i], python[i]) << texts[i];
    std::vector<uint8_t> octets = OctetsFromHex(python[i]);
    std::u16string values;
    // The condition k + 1 < size ignores a trailing odd octet instead of reading past the end.
    for (size_t k = 0; k + 1 < octets.size(); k += 2) values.push_back(static_cast<char16_t>(octets[k] << 8 | octets[k + 1]));
    EXPECT_EQ(UCS2ToUTF8(values), texts[i]);
  }
}

}  // namespace
