// Tests of MD5, base64, "=XX" escaping and stored-password scrambling: the
// RFC 1321 suite, edge cases of the forgiving base64 decoder, and a sample of
// random inputs compared with Python's base64 and hashlib (digest_peer.py).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "shared/encoding/digest.h"
#include "shared/encoding/password_scramble.h"
#include "codec/quoted_printable.h"
#include "tests/test_support/python_peer_util.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

namespace {
std::string Unhex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return s;
}
}  // namespace

TEST(MD5, RFC1321Suite) {
  struct Case { const char* text; const char* digest; } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    char out[kMD5HexSize];
    MD5HexDigest(c.text, out);
    EXPECT_STREQ(out, c.digest) << c.text;
    EXPECT_EQ(MD5HexDigest(std::string_view(c.text)), c.digest);
  }
  char small[9];
  MD5HexDigest("abc", small, sizeof small);
  EXPECT_STREQ(small, "90015098");
}

TEST(Base64, EncodeAndDecodeRules) {
  struct Case { const char* text; const char* b64; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"user:pass", "dXNlcjpwYXNz"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(EncodeBase64(c.text, out, sizeof out), std::strlen(c.b64));
    EXPECT_STREQ(out, c.b64);
    char back[64];
    EXPECT_EQ(DecodeBase64(c.b64, back, sizeof back), std::strlen(c.text));
    EXPECT_STREQ(back, c.text);
  }
  // EncodeBase64 stops at the NUL; EncodeBase64Bytes carries zero bytes.
  const char withZero[] = {'a', '\0', 'b'};
  char out[16];
  EncodeBase64(withZero, out, sizeof out);
  EXPECT_STREQ(out, "YQ==");
  EncodeBase64Bytes(withZero, out, 3, sizeof out);
  EXPECT_STREQ(out, "YQBi");
  // Output stops at whole groups when the buffer is small.
  char small[7];
  EXPECT_EQ(EncodeBase64("foobar", small, sizeof small), 4u);
  EXPECT_STREQ(small, "Zm9v");

  EXPECT_EQ(Base64DigitValue('='), 255);
  EXPECT_EQ(Base64DigitValue('*'), 255);
  EXPECT_EQ(Base64DigitValue('/'), 63);
  EXPECT_EQ(Base64DigitChar(62), '+');

  // Groups of four; a group whose second character is invalid gives nothing,
  // an invalid third or fourth character ends the group's output.
  // The plain decoder skips nothing: a line break spoils the groups behind it.
  struct Dec { const char* b64; std::string bytes; } decs[] = {
      {"Zg", "f"}, {"Zm8", "fo"}, {"Z", ""}, {"Z===Zm9v", "foo"}, {"Zm=vZm9v", "ffoo"}, {"Zm9v\r\nYmFy", "foo\x17"},
  };
  for (const Dec& d : decs) EXPECT_EQ(DecodeBase64(std::string_view(d.b64)), d.bytes) << d.b64;
  char tiny[3];
  EXPECT_EQ(DecodeBase64("Zm9vYmFy", tiny, sizeof tiny), 2u);
  EXPECT_STREQ(tiny, "fo");

  // The buffer decoder skips line breaks and blanks, and reads only length characters.
  const char* broken = "Zm9v\r\nYm\r\n Fy\r\n";
  char dec[32];
  size_t count = 99;
  EXPECT_EQ(DecodeBase64Buffer(broken, std::strlen(broken), dec, sizeof dec, &count), 6u);
  EXPECT_EQ(count, 6u);
  EXPECT_STREQ(dec, "foobar");
  EXPECT_EQ(DecodeBase64Buffer("Zm9vYmFy", 4, dec, sizeof dec, &count), 3u);
  EXPECT_STREQ(dec, "foo");
}

TEST(QuotedPrintable, Escapes) {
  EXPECT_EQ(QuotedPrintableEscape("a=b\r\n\t\x1b x?\xC3\xA9"), "a=3Db=0D=0A=09\x1b x?=C3=A9");
  char buf[32] = "x=y";
  EXPECT_TRUE(QuotedPrintableEscape(buf, sizeof buf));
  EXPECT_STREQ(buf, "x=3Dy");
  char cut[6] = "ab==";  // "ab=3D=3D" does not fit: cut before the escape that does not fit
  EXPECT_FALSE(QuotedPrintableEscape(cut, sizeof cut));
  EXPECT_STREQ(cut, "ab=3D");
  char cut2[5] = "ab==";
  EXPECT_FALSE(QuotedPrintableEscape(cut2, sizeof cut2));
  EXPECT_STREQ(cut2, "ab");
}

TEST(PasswordScramble, LettersAndRoundTrip) {
  const std::string passwords[] = {"a", "secret", "P@ssw0rd with blanks", std::string(499, 'x'), "\xC3\xA9t\xC3\xA9"};
  for (const std::string& p : passwords) {
    std::string s = ScramblePassword(kPasswordScrambleKey, p);
    ASSERT_EQ(s.size(), 2 * p.size());
    for (size_t i = 0; i < s.size(); i += 2) {
      EXPECT_TRUE(s[i] >= 'A' && s[i] <= 'P') << s;
      EXPECT_TRUE(s[i + 1] >= 'K' && s[i + 1] <= 'Z') << s;
    }
    EXPECT_EQ(UnscramblePassword(kPasswordScrambleKey, s), p);
  }
  EXPECT_EQ(ScramblePassword(kPasswordScrambleKey, std::string(600, 'y')).size(), 998u);  // 499 characters kept
  EXPECT_EQ(ScramblePassword("", "x"), "");
  EXPECT_EQ(ScramblePassword(kPasswordScrambleKey, ""), "");
  EXPECT_EQ(UnscramblePassword(kPasswordScrambleKey, ""), "");
  EXPECT_EQ(UnscramblePassword("", "AKAK"), "");
  // An odd last letter is ignored; foreign letters count as 0.
  std::string s = ScramblePassword(kPasswordScrambleKey, "ab");
  EXPECT_EQ(UnscramblePassword(kPasswordScrambleKey, s + "Q"), "ab");
  // Buffer forms cut to their size.
  char out[7];
  ScramblePassword(kPasswordScrambleKey, "secret", out, sizeof out);
  EXPECT_EQ(std::string(out), ScramblePassword(kPasswordScrambleKey, "sec"));
  char plain[4];
  UnscramblePassword(kPasswordScrambleKey, ScramblePassword(kPasswordScrambleKey, "secret").c_str(), plain, sizeof plain);
  EXPECT_STREQ(plain, "sec");
  // A byte that unscrambles to 0 ends the password: find the letters of 0 at place 1.
  std::string zeroAt1 = ScramblePassword(kPasswordScrambleKey, "a\x01");
  for (char hi = 'A'; hi <= 'P'; ++hi)
    for (char lo = 'K'; lo <= 'Z'; ++lo) {
      std::string t = zeroAt1.substr(0, 2) + hi + lo + zeroAt1.substr(0, 2);
      std::string r = UnscramblePassword(kPasswordScrambleKey, t);
      EXPECT_TRUE(r.size() == 3 || r == "a") << t;
    }
}

TEST(DigestPeer, AgreesWithPython) {
  const char* source = std::getenv("TARSK_SOURCE");
  if (!source) GTEST_SKIP() << "needs TARSK_SOURCE";
  TARSK_NEED_PEERS(peers::kPython3);
  std::mt19937 rng(20240611);
  std::vector<std::string> inputs = {"", "a", "abc", "pelmurt", std::string(1000, 'z')};
  for (int i = 0; i < 300; ++i) {
    std::string s(rng() % 200, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 256);
    inputs.push_back(s);
  }
  std::string tmpl = test_support::TempPattern("digestpeer");
  int fd = ::mkstemp(tmpl.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream f(tmpl);
    for (const std::string& s : inputs) f << ToHex(s) << "\n";
  }
  std::string cmd = std::string("python3 ") + source + "/tests/shared/digest_peer.py " + tmpl;
  int status = -1;
  const std::string output = RunCommand(cmd, &status);
  EXPECT_EQ(status, 0);
  ::unlink(tmpl.c_str());

  std::istringstream lines(output);
  auto field = [](const std::string& f) { return f == "-" ? std::string() : f; };
  for (const std::string& in : inputs) {
    std::string b64, md5, scrambled, qp, mime;
    ASSERT_TRUE(static_cast<bool>(lines >> b64 >> md5 >> scrambled >> qp >> mime));
    EXPECT_EQ(EncodeBase64(in), field(b64)) << ToHex(in);
    EXPECT_EQ(MD5HexDigest(in), md5) << ToHex(in);
    EXPECT_EQ(ToHex(QuotedPrintableEscape(in)), field(qp)) << ToHex(in);
    EXPECT_EQ(DecodeBase64(field(b64)), in);
    EXPECT_EQ(DecodeBase64Buffer(Unhex(field(mime))), in) << "line-broken base64 of " << ToHex(in);
    if (in.find('\0') == std::string::npos) {
      EXPECT_EQ(ScramblePassword(kPasswordScrambleKey, in), field(scrambled)) << ToHex(in);
      EXPECT_EQ(UnscramblePassword(kPasswordScrambleKey, field(scrambled)), in.substr(0, 499));
      // The C-string forms agree with the string forms.
      std::vector<char> enc(in.size() * 4 / 3 + 8);
      EncodeBase64(in.c_str(), enc.data(), enc.size());
      EXPECT_EQ(std::string(enc.data()), field(b64));
    }
  }
}
