// User data headers: the walk over hostile lengths never reads past its
// input, headers built from lists of elements read back the same, and
// python-gammu (an independent decoder) reads our headers as we meant them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/udh.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

namespace {

// The elements of a header as "iei:length:data" items; the header is copied
// into an allocation of exactly its size, so a read past it is caught.
std::string Walk(const std::vector<uint8_t>& octets, size_t maxLength = SIZE_MAX) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[octets.size() + (octets.empty() ? 1 : 0)]);
  std::copy(octets.begin(), octets.end(), exact.get());
  std::span<const uint8_t> header(exact.get(), octets.size());
  std::string out;
  udh::ForEachElement(header, maxLength, [&](const udh::Element& e) {
    EXPECT_GE(e.data.data(), header.data());
    EXPECT_LE(e.data.data() + e.data.size(), header.data() + header.size());
    EXPECT_LE(e.data.size(), e.length);
    std::string item = UpperHex(std::span<const uint8_t>(&e.iei, 1)) + ":" + std::to_string(e.length) + ":" + UpperHex(e.data);
    if (std::optional<udh::Concat> c = udh::ReadConcat(e))
      item += " concat " + std::to_string(c->reference) + "/" + std::to_string(c->total) + "/" + std::to_string(c->sequence);
    if (std::optional<udh::Ports> p = udh::ReadPorts(e))
      item += " ports " + (p->destination ? std::to_string(*p->destination) : "-") + "/" +
              (p->originator ? std::to_string(*p->originator) : "-");
    out += (out.empty() ? "" : ", ") + item;
  });
  return out;
}

TEST(Udh, HostileLengthsStayInsideTheirInput) {
  struct Case {
    const char* name;
    const char* hex;
    const char* elements;
  };
  const Case cases[] = {
      {"empty input", "", ""},
      {"length 0", "00", ""},
      {"length 0 with octets after it", "000003A70201", ""},
      {"header longer than the data", "FF0003A702", "00:3:A702 concat 167/2/0"},
      {"element past the header", "05000AA70201", "00:10:A70201 concat 167/2/1"},
      {"element length 0", "040000050100", "00:0:, 05:1: ports -/-"},
      {"identifier without its length", "0600030102030A", "00:3:010203 concat 1/2/3"},
      {"16-bit reference and ports", "0C0804ABCD0302050400E20000", "08:4:ABCD0302 concat 43981/3/2, 05:4:00E20000 ports 226/0"},
      {"8-bit ports", "0404020B84", "04:2:0B84 ports 11/132"},
      {"ports cut by the header", "0405040B84", "05:4:0B84 ports 2948/-"},
      {"short concatenation is no concatenation", "0400020102", "00:2:0102"},
      {"unknown element passed through", "0524030102037F", "24:3:010203"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(OctetsFromHex(c.hex)), c.elements);
  }
  // A length octet above the caller's bound is cut to it.
  EXPECT_EQ(Walk(OctetsFromHex("0A0003A70201050400E20000"), 5), "00:3:A70201 concat 167/2/1");
}

TEST(Udh, BuiltHeadersReadBack) {
  struct Case {
    std::vector<udh::Item> items;
    const char* hex;
  };
  const Case cases[] = {
      {{udh::ConcatItem(0xA7, 2, 1)}, "050003A70201"},
      {{udh::ConcatItem(0x1234, 3, 2)}, "06080412340302"},
      {{udh::ConcatItem(7, 3, 2, true)}, "06080400070302"},
      {{udh::PortsItem(2948, 9200)}, "0605040B8423F0"},
      {{udh::PortsItem(2948, 9200), udh::ConcatItem(0x55, 2, 1)}, "0B05040B8423F00003550201"},
      {{udh::Item{0x24, {0x01}}, udh::ConcatItem(1, 2, 2)}, "082401010003010202"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(udh::BuildHex(c.items), c.hex);
    std::string walked;
    udh::ForEachElement(udh::Build(c.items), SIZE_MAX, [&](const udh::Element& e) {
      walked += UpperHex(std::span<const uint8_t>(&e.iei, 1)) + UpperHex(e.data);
    });
    std::string listed;
    for (const udh::Item& item : c.items) listed += UpperHex(std::span<const uint8_t>(&item.iei, 1)) + UpperHex(item.data);
    EXPECT_EQ(walked, listed);
  }
  // Further elements given as octets follow the listed ones.
  const std::vector<uint8_t> more = {0x24, 0x01, 0x01};
  EXPECT_EQ(udh::BuildHex({udh::ConcatItem(9, 2, 1)}, more), "080003090201240101");
}

// python-gammu decodes an SMS-SUBMIT that carries each header: the header
// octets and the concatenation it reads must be ours.
TEST(Udh, GammuReadsOurHeaders) {
  TARSK_NEED_PEERS(peers::kPythonGammu);
  struct Case {
    std::vector<udh::Item> items;
    const char* gammu;  // ID8bit ID16bit PartNumber AllParts
  };
  const Case cases[] = {
      {{udh::ConcatItem(0xA7, 2, 1)}, "167 -1 1 2"},
      {{udh::ConcatItem(0x1234, 3, 2)}, "-1 4660 2 3"},
      {{udh::PortsItem(2948, 9200), udh::ConcatItem(0x55, 4, 3)}, "85 -1 3 4"},
      {{udh::PortsItem(2948, 9200)}, "-1 -1 -1 -1"},
  };
  std::string script =
      "import sys, gammu\n"
      "for h in sys.argv[1:]:\n"
      "    udh = bytes.fromhex(h)\n"
      "    ud = udh + b'\\x01\\x02'\n"
      "    d = gammu.DecodePDU(bytes.fromhex('00410004812143' + '0004') + bytes([len(ud)]) + ud, SMSC=True)['UDH']\n"
      "    print(d['Text'].hex().upper(), d['ID8bit'], d['ID16bit'], d['PartNumber'], d['AllParts'])\n";
  std::string command = "/usr/bin/python3 -c \"" + script + "\"";
  for (const Case& c : cases) command += " " + udh::BuildHex(c.items);
  std::istringstream lines(RunCommand(command));
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::string hex = udh::BuildHex(c.items);
    EXPECT_EQ(line, hex + " " + c.gammu);
  }
}

}  // namespace
