// Quillet's push security MAC against two independent HMAC-SHA1 makers:
// Python's hmac module and openssl dgst, on text PINs and binary IMSI keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/quillet/quillet.h"
#include "tests/test_support/run_command.h"

namespace {

std::string Hex(const std::vector<unsigned char>& octets) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : octets) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(Quillet, MatchesPythonAndOpenSSL) {
  const std::vector<unsigned char> body(300, 0xA5);
  struct Case {
    std::vector<unsigned char> key;
    std::vector<unsigned char> data;
  } cases[] = {
      {{'1', '2', '3', '4'}, {'h', 'e', 'l', 'l', 'o'}},
      // IMSI keys: 15 digits, 14 digits with the filler, and with a user PIN after them.
      {{0x29, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65}, {0x02, 0x05, 0x6A, 0x00, 0x45, 0x00, 0x01}},
      {{0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0xF5}, body},
      {{0x29, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, '9', '8', '7', '6'}, body},
      {{}, {'x'}},
      {std::vector<unsigned char>(100, 0x01), {}},  // a key longer than SHA-1's block is hashed first
  };
  for (const Case& c : cases) {
    char out[kQuilletHMACChars + 1];
    ASSERT_EQ(GenerateHMAC(c.key.data(), static_cast<int>(c.key.size()), c.data.data(),
                           static_cast<int>(c.data.size()), out),
              1);
    const std::string mine(out);
    ASSERT_EQ(mine.size(), 40u);
    EXPECT_EQ(mine.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mine;
    const std::string python = Trimmed(RunCommand(
        "python3 -c 'import hmac,hashlib;print(hmac.new(bytes.fromhex(\"" + Hex(c.key) + "\"),bytes.fromhex(\"" +
        Hex(c.data) + "\"),hashlib.sha1).hexdigest())'"));
    EXPECT_EQ(Lower(mine), python) << Hex(c.key);
    if (!c.key.empty()) {  // openssl cannot be given an empty hex key
      const std::string openssl = Trimmed(RunCommand(
          "python3 -c 'import sys;sys.stdout.buffer.write(bytes.fromhex(\"" + Hex(c.data) +
          "\"))' | openssl dgst -sha1 -mac HMAC -macopt hexkey:" +
                                                     Hex(c.key) + " | sed 's/.*= //'"));
      EXPECT_EQ(Lower(mine), openssl) << Hex(c.key);
    }
  }
}

TEST(Quillet, RefusesNegativeLengths) {
  char out[kQuilletHMACChars + 1] = "x";
  const unsigned char key[] = {1};
  EXPECT_EQ(GenerateHMAC(key, -1, key, 1, out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GenerateHMAC(key, 1, key, -5, out), 0);
}

}  // namespace
