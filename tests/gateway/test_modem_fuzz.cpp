// A bounded random loop over what a modem (or a terminal server) hands the
// gateway: PDUs for the decoder, replies with indications for the filter,
// telnet commands for the negotiation. Under the sanitizers, nothing may
// crash or read outside its buffers; the decoder must never pass a PDU that
// ends early to the sink.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "../shared/queue_test_util.h"
#include "gateway/links/modem_device.h"
#include "gateway/links/modem_io.h"
#include "gateway/links/modem_pdu_decode.h"
#include "gateway/routing/inbound_routing.h"

namespace {

const char* const kSeeds[] = {
    "0791447700091032040C914477000940650000901012315400400BE8329BFD06DDDF723619",
    "0791447700091032440C914477000940650004901012315400400A0500032A0201DEADBEEF",
    "0791447700091032040ED0D4E2949A741E0100009010123154004002E834",
    "079144770009103206110B915155001032F4901012315400409910123164038800",
    "06110B915155001032F4901012315400409910123164038800",
};

std::string Mutate(std::mt19937& random, std::string text) {
  static const char kHex[] = "0123456789ABCDEF";
  const int steps = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < steps && !text.empty(); ++i) {
    const size_t at = random() % text.size();
    switch (random() % 4) {
      case 0: text[at] = kHex[random() % 16]; break;                   // a changed digit
      case 1: text.resize(at); break;                                  // cut short
      case 2: text.insert(at, 2, kHex[random() % 16]); break;          // a longer field
      default: text[at] = static_cast<char>(random() & 0xFF); break;   // not hex at all
    }
  }
  return text;
}

class ModemFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    // No file can be written: every hand-off fails fast, and nothing is logged.
    WriteFileText(data_.path() + "SMS-IN", "a file where the directory should be");
    TarskStartSettingsForTests().disableInLog = true;
    ForgetInboundRoutingCache();
    reader_.linkName = "COM7:";
    reader_.set = &set_;
  }
  void TearDown() override { ForgetInboundRoutingCache(); }

  QueueDataFolder data_;
  ModemSet set_;
  ModemReader reader_;
  ModemPort none_;
};

TEST_F(ModemFuzzTest, DecoderStaysInsideThePdu) {
  std::mt19937 random(20261212);
  for (int round = 0; round < 3000; ++round) {
    if (round % 500 == 0)
      SMSIniWriteProfileString("Modem - COM7:", "AlphaSenderAddressBug", round % 1000 ? "Yes" : nullptr);
    const std::string pdu = Mutate(random, kSeeds[random() % std::size(kSeeds)]);
    bool taken = true;
    const int decoded = DecodeModemPDU("COM7:", "+15550009999", pdu, nullptr, &taken);
    // Nothing can be stored here: a message that decodes is never forgotten.
    ASSERT_TRUE(decoded == 0 || decoded == 1) << pdu;
    if (decoded == 1) {
      ASSERT_FALSE(taken) << pdu;
    }
  }
}

TEST_F(ModemFuzzTest, IndicationFilterOnRandomReplies) {
  std::mt19937 random(7);
  static const char* const kPieces[] = {"+CMT:", "+CDS:", "+cmt: ", ",", ",,", "24", "0", " ", "\r", "\n",
                                        "\r\n", "OK", "ERROR", "07", "91", "FF", "\"", "zz", kSeeds[0]};
  for (int round = 0; round < 5000; ++round) {
    std::string buffer;
    const int pieces = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < pieces; ++i) {
      if (random() % 8 == 0) {
        buffer += static_cast<char>(random() & 0xFF);
      } else {
        const char* piece = kPieces[random() % std::size(kPieces)];
        buffer += random() % 4 == 0 ? std::string(piece).substr(0, random() % (std::strlen(piece) + 1)) : piece;
      }
    }
    (void)FindUnsolicitedMessageEnd(buffer);
    const size_t before = buffer.size();
    (void)FilterCMT(none_, buffer, nullptr, reader_);
    EXPECT_LE(buffer.size(), before);
  }
}

TEST_F(ModemFuzzTest, TelnetFilterOnRandomCommands) {
  std::mt19937 random(99);
  for (int round = 0; round < 5000; ++round) {
    std::string buffer;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      const unsigned pick = random() % 4;
      buffer += static_cast<char>(pick == 0 ? 0xFF : pick == 1 ? 0xF0 + random() % 16 : random() & 0xFF);
    }
    modem_io::TelnetState state;
    const size_t before = buffer.size();
    (void)modem_io::HandleTelnet(none_, buffer, state, reader_.stop);
    EXPECT_LE(buffer.size(), before);
  }
}

}  // namespace
