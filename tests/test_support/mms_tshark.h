// WSP pushes and MMS PDUs decoded by an independent decoder: each MMS PDU is wrapped as a
// connectionless WSP push (transaction 1, type 06, content type
// application/vnd.wap.mms-message), turned into a capture from UDP port 9200
// to 2948 with text2pcap and decoded by tshark's wsp and mmse dissectors.
// Used by the MMS header dump, inbound MMS and WAP push tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/test_support/run_command.h"

namespace mms_tshark {

struct Field {
  std::string name;      // "mmse.subject", "wsp.multipart", ...
  std::string showname;  // "Subject: abc"
  std::string show;      // "abc"
  std::string value;     // the field's octets in lower-case hexadecimal
};
using Packet = std::vector<Field>;

inline std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t semi = s.find(';', i);
    const std::string entity = s.substr(i + 1, semi - i - 1);
    if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "amp") out += '&';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (!entity.empty() && entity[0] == '#')
      out += static_cast<char>(std::stoi(entity.substr(entity[1] == 'x' ? 2 : 1), nullptr, entity[1] == 'x' ? 16 : 10));
    i = semi;
  }
  return out;
}

inline std::string Attribute(const std::string& line, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  return Unescape(line.substr(start, line.find('"', start) - start));
}

inline std::vector<Packet> ParsePdml(const std::string& pdml);

// The fields of every datagram from UDP port 9200 to 2948 (whole WSP
// pushes), in capture order; folder receives the files.
inline std::vector<Packet> DecodeDatagrams(const std::vector<std::vector<uint8_t>>& datagrams,
                                           const std::string& folder) {
  {
    std::ofstream text(folder + "pdus.txt");
    for (const auto& push : datagrams) {
      for (size_t i = 0; i < push.size(); i += 16) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "%06zx ", i);
        text << offset;
        for (size_t j = i; j < push.size() && j < i + 16; ++j) {
          char octet[4];
          std::snprintf(octet, sizeof octet, " %02x", push[j]);
          text << octet;
        }
        text << "\n";
      }
    }
  }
  return ParsePdml(RunCommand("text2pcap -q -u 9200,2948 " + folder + "pdus.txt " + folder +
                              "pdus.pcap >/dev/null 2>&1 && tshark -r " + folder + "pdus.pcap -T pdml 2>/dev/null"));
}

// The fields of each packet of tshark's PDML output.
inline std::vector<Packet> ParsePdml(const std::string& pdml) {
  std::vector<Packet> packets;
  size_t start = 0;
  while (start < pdml.size()) {
    size_t end = pdml.find('\n', start);
    if (end == std::string::npos) end = pdml.size();
    const std::string line = pdml.substr(start, end - start);
    start = end + 1;
    if (line.find("<packet>") != std::string::npos) packets.emplace_back();
    if (packets.empty() || line.find("<field ") == std::string::npos) continue;
    packets.back().push_back(
        {Attribute(line, "name"), Attribute(line, "showname"), Attribute(line, "show"), Attribute(line, "value")});
  }
  return packets;
}

// One short message as an SMSC took it: esm_class, data_coding and the
// short_message octets (header included when esm_class has UDHI).
struct Submit {
  uint8_t esmClass = 0x40;
  uint8_t dataCoding = 0xF5;
  std::vector<uint8_t> shortMessage;
};

// The fields of short messages as SMPP submit_sm PDUs over TCP to port 2775:
// tshark's GSM SMS user data dissector reads their headers, joins
// concatenated segments and hands pushes on to its WSP dissector. One packet
// per message; options go to tshark as they are ("-o smpp.gsm7_unpacked:FALSE").
inline std::vector<Packet> DecodeSubmits(const std::vector<Submit>& submits, const std::string& folder,
                                         const std::string& options = "") {
  {
    std::ofstream text(folder + "submits.txt");
    uint32_t sequence = 0;
    for (const Submit& s : submits) {
      std::vector<uint8_t> body = {0x00, 0x00, 0x00, 0x00, 0x01, 0x01, '4', '4', '7', '7', 0x00,
                                   s.esmClass, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, s.dataCoding, 0x00};
      body.push_back(static_cast<uint8_t>(s.shortMessage.size()));
      body.insert(body.end(), s.shortMessage.begin(), s.shortMessage.end());
      const uint32_t length = static_cast<uint32_t>(16 + body.size());
      std::vector<uint8_t> pdu;
      for (uint32_t v : {length, 4u, 0u, ++sequence}) {
        for (int shift = 24; shift >= 0; shift -= 8) pdu.push_back(static_cast<uint8_t>(v >> shift));
      }
      pdu.insert(pdu.end(), body.begin(), body.end());
      text << "000000";
      for (uint8_t b : pdu) {
        char octet[4];
        std::snprintf(octet, sizeof octet, " %02x", b);
        text << octet;
      }
      text << "\n";
    }
  }
  return ParsePdml(RunCommand("text2pcap -q -T 40000,2775 " + folder + "submits.txt " + folder +
                              "submits.pcap >/dev/null 2>&1 && tshark -r " + folder +
                              "submits.pcap -d tcp.port==2775,smpp " + options + " -T pdml 2>/dev/null"));
}

// Binary short messages (user data header and data, both hexadecimal) with
// UDHI; dcs gives each message's data coding (F5 for those it leaves out).
inline std::vector<Packet> DecodeShortMessages(const std::vector<std::pair<std::string, std::string>>& messages,
                                               const std::string& folder, const std::vector<uint8_t>& dcs = {}) {
  std::vector<Submit> submits;
  for (const auto& [udhHex, dataHex] : messages) {
    Submit s;
    if (submits.size() < dcs.size()) s.dataCoding = dcs[submits.size()];
    for (const std::string* hex : {&udhHex, &dataHex}) {
      for (size_t i = 0; i + 1 < hex->size(); i += 2)
        s.shortMessage.push_back(static_cast<uint8_t>(std::stoi(hex->substr(i, 2), nullptr, 16)));
    }
    submits.push_back(std::move(s));
  }
  return DecodeSubmits(submits, folder);
}

// The fields of every MMS PDU, each wrapped as a push.
inline std::vector<Packet> Decode(const std::vector<std::vector<uint8_t>>& pdus, const std::string& folder) {
  std::vector<std::vector<uint8_t>> pushes;
  for (const auto& pdu : pdus) {
    pushes.push_back({0x01, 0x06, 0x01, 0xBE});
    pushes.back().insert(pushes.back().end(), pdu.begin(), pdu.end());
  }
  return DecodeDatagrams(pushes, folder);
}

inline const Field* Find(const Packet& packet, const std::string& name, size_t skip = 0) {
  for (const Field& f : packet)
    if (f.name == name && skip-- == 0) return &f;
  return nullptr;
}

inline std::string Hex(const std::vector<uint8_t>& octets) {
  std::string out;
  char two[3];
  for (uint8_t b : octets) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace mms_tshark
