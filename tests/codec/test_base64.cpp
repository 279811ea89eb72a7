// Base64 against Python's base64 module, an independent reader and writer of
// the same format: every sample encoded by us is decoded by Python and every
// sample Python encodes is decoded by us.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/hex.h"
#include "tests/test_support/run_command.h"

namespace {

// Runs a Python script over hex arguments; one output line per argument.
std::vector<std::string> Python(const std::string& script, const std::vector<std::string>& hexArgs) {
  std::string command = "python3 -c '" + script + "'";
  for (const std::string& a : hexArgs) command += " " + (a.empty() ? std::string("-") : a);
  std::istringstream in(RunCommand(command));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Samples() {
  std::vector<std::string> samples = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xFF\x80", 3)};
  std::mt19937 random(30);
  for (size_t n = 1; n < 40; n += 7) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(random() & 0xFF));
    samples.push_back(s);
  }
  return samples;
}

TEST(Base64, PythonReadsOursAndWeReadPythons) {
  const std::vector<std::string> samples = Samples();
  std::vector<std::string> ours, hex;
  for (const std::string& s : samples) {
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
    EXPECT_EQ(DecodeBase64(encoded[i]), samples[i]) << i;
  }
}

}  // namespace
