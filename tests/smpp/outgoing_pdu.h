// Messages for Corvale's PDU builder and the PDUs it built taken apart again,
// for the tests of what goes out: submissions to an SMSC (the units test) and
// deliveries to a client of the server side.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "smpp/pdu.h"
#include "smpp/submission.h"

namespace corvale_test {

// A submit_sm or deliver_sm taken apart again: its body and its TLVs by tag.
struct Parsed {
  corvale::PduHeader header;
  corvale::SubmitSmBody body;
  std::map<uint16_t, std::string> tlvs;
};

inline Parsed Parse(const std::vector<uint8_t>& pdu) {
  Parsed p;
  p.header = corvale::ReadHeader(pdu);
  EXPECT_TRUE(Unpack(pdu, p.body));
  for (const corvale::Tlv& t : p.body.tlvs.items) p.tlvs[t.tag] = t.value;
  return p;
}

inline corvale::OutgoingMessage Text(const char* section, std::string text) {
  corvale::OutgoingMessage m;
  m.section = section;
  m.sender = "Info";
  m.recipient = "4477";
  m.data = std::move(text);
  return m;
}

inline corvale::OutgoingMessage Segment(const char* section, const std::string& udh, const std::string& dataHex) {
  corvale::OutgoingMessage m = Text(section, dataHex);
  m.udhHex = udh;
  m.binary = true;
  return m;
}

inline std::string Octets(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace corvale_test
