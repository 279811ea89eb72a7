// A bounded fuzz run (fixed seed, under the sanitizers) over the centre's
// readers of outside bytes: transfer decoders, boundary tests, chunk framing
// and the whole-message test,
// address patterns, the template escapes and the in-place encoders' cuts.
// Nothing may crash or read or write out of bounds; a few invariants hold.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/transfer_encoding.h"
#include "shared/http/http_chunked.h"
#include "shared/http/http_connection.h"
#include "shared/http/ip_mask.h"
#include "shared/text/template.h"

namespace {

std::string RandomText(std::mt19937& random, size_t most) {
  static const char kAlphabet[] = "=\r\n.-0123456789ABCDEFabcdef*:;[]<>&\"' \t\x01\x80\xE2\x82\xAC\xF0\x9F";
  const size_t n = random() % (most + 1);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (random() % 4 == 0) s.push_back(static_cast<char>(random() & 0xFF));
    else s.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
  }
  return s;
}

TEST(CentreIoFuzz, NoCrashOnHostileBytes) {
  std::mt19937 random(54);
  for (int round = 0; round < 20000; ++round) {
    const std::string text = RandomText(random, 200);

    const std::string decoded = QuotedPrintableDecode(text);
    EXPECT_LE(decoded.size(), text.size());
    std::string out;
    const size_t taken = Base64DecodeWholeGroups(text, out, round % 2 == 0);
    EXPECT_LE(taken, text.size());
    EXPECT_LE(out.size(), text.size());
    (void)SelectTransferEncoding(text, round % 3 == 0, round % 5 == 0);
    (void)IsBoundaryLine(text, text.substr(0, random() % 8));
    (void)IsClosingBoundaryLine(text, text.substr(0, random() % 8));

    // In-place encoders never write past their buffer.
    char buffer[48] = {};
    text.copy(buffer, std::min(text.size(), sizeof buffer - 1));
    QuotedPrintableEncode(buffer, sizeof buffer);
    EXPECT_LT(std::char_traits<char>::length(buffer), sizeof buffer);
    text.copy(buffer, std::min(text.size(), sizeof buffer - 1));
    buffer[std::min(text.size(), sizeof buffer - 1)] = '\0';
    BreakLinesAfterTags(buffer, sizeof buffer);

    std::string page = "<p>@@T@@:" + std::to_string(random() % 20) + "</p>";
    ReplaceAllXMLNumeric(page, "@@T@@", text);
    for (unsigned char c : XMLNumericEscaped(text, true))
      EXPECT_FALSE(c < 0x20 && c != '\t' && c != '\r' && c != '\n');

    std::string pattern = text.substr(0, 30);
    (void)NormalizeIPAddressPattern(pattern);

    if (round % 10 != 0) continue;  // the chunk decoders trace each fault on standard error
    std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + text;
    bool error = false;
    (void)HttpChunkComplete(response, error);
    (void)HttpChunkStrip(response, error);
    for (std::string message : {response, "POST / HTTP/1.1\r\nContent-Length: " + text.substr(0, 4) + "\r\n\r\n" + text}) {
      bool malformed = false;
      const size_t size = message.size();
      const size_t whole = HttpMessageComplete(message, malformed);
      EXPECT_LE(whole, size);
      EXPECT_FALSE(whole != 0 && malformed);
    }
  }
}

}  // namespace
