// The shared decoder of received message PDUs (see message_decoder.h): the
// PDU is unpacked whole by its layout first; then its fields, data coding and
// character set, optional parameters, the user data header (from the PDU or
// rebuilt from port and SAR TLVs) and 7-bit packing are interpreted.
#include "smpp/message_decoder.h"

#include <algorithm>

#include "shared/encoding/code_pages.h"
#include "shared/queue/extra_parms.h"
#include "codec/gsm_alphabet.h"
#include "codec/sms_segments.h"
#include "codec/udh.h"
#include "shared/queue/queue_file.h"
#include "shared/text/text_util.h"
#include "smpp/message_content.h"
#include "smpp/options.h"
#include "smpp/pdu.h"
#include "smpp/settings.h"
#include "smpp/telstra_charset.h"

namespace corvale {
namespace {

constexpr size_t kWorkChars = 4095;

bool AnyTopBit(std::string_view octets) {
  return std::any_of(octets.begin(), octets.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

void TelstraIn(std::string& text) {
  TelstraCharsetIn(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
}

void CutHex(std::string& hex, size_t limit) {
  if (hex.size() > limit) hex.resize(limit - limit % 2);
}

// Cuts UTF-8 text at `limit` octets, never inside a character: a half
// character would reach the queue file as an invalid sequence.
void CutUTF8(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  size_t cut = limit;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

// The fields of submit_sm and deliver_sm that data_sm has too.
DataSmBody SharedFields(SubmitSmBody&& b) {
  DataSmBody c;
  c.service_type = std::move(b.service_type);
  c.source_addr_ton = b.source_addr_ton;
  c.source_addr_npi = b.source_addr_npi;
  c.source_addr = std::move(b.source_addr);
  c.dest_addr_ton = b.dest_addr_ton;
  c.dest_addr_npi = b.dest_addr_npi;
  c.destination_addr = std::move(b.destination_addr);
  c.esm_class = b.esm_class;
  c.registered_delivery = b.registered_delivery;
  c.data_coding = b.data_coding;
  c.tlvs = std::move(b.tlvs);
  return c;
}

}  // namespace

PduCheck DecodeMessagePdu(std::span<const uint8_t> pdu, const char* sectionIn, DecodeSide side, DecodedMessage& m) {
  const bool server = side == DecodeSide::Server;
  // The server side reads [SMPP] for every key; the client its link's section.
  const char* section = server ? kSmppSection : (sectionIn && sectionIn[0] ? sectionIn : nullptr);
  m = DecodedMessage{};
  m.dataSm = ReadHeader(pdu).commandId == cmd::data_sm;

  DataSmBody common;
  std::string content;
  PduCheck check;
  if (m.dataSm) {
    check = Unpack(pdu, common);
  } else {
    SubmitSmBody full;
    check = Unpack(pdu, full);
    m.pid = full.protocol_id;
    m.validity = full.validity_period;
    content = std::move(full.short_message);
    common = SharedFields(std::move(full));
  }
  if (!check) return check;
  const OptionalParameters& tlvs = common.tlvs;

  m.serviceType = common.service_type.substr(0, 99);
  m.sender = (common.source_addr_ton == 1 ? "+" : "") + common.source_addr;
  m.recipient = (common.dest_addr_ton == 1 ? "+" : "") + common.destination_addr;
  const bool udhi = (common.esm_class & 0x40) != 0;
  if (common.esm_class & 0x0C) m.flags |= kMsgIsReceipt;
  const uint8_t registered = common.registered_delivery;
  if ((registered & 3) == 1) m.flags |= kMsgReceiptRequested;
  if ((registered & 3) == 2) m.flags |= kMsgNonDelReceiptRequested;
  m.dcs = common.data_coding;
  bool telstra = false;
  if (m.dcs == 0 && section != nullptr) {
    SmscCharset charset = SmscCharsetOf(section);
    if (charset == SmscCharset::Latin1) m.dcs = 3;
    if (charset == SmscCharset::Telstra && !server) telstra = true;
  }
  if (m.dcs == 2) m.dcs = 4;
  if (m.dcs == 1) m.dcs = 0;

  // Options the [SMPPOptions] table names (and the server's route TLV), in order.
  const uint32_t routeTag = server ? SettingNumber(Setting::SMSCRouteTLV) : 0;
  for (const Tlv& t : tlvs.items) {
    if (routeTag != 0 && t.tag == (routeTag & 0xFFFF)) {
      AppendExtraParm(m.optionItems, "SMSCRouteInfo", t.value.substr(0, std::min(t.value.find('\0'), kExtraParmValueMax)));
    } else {
      DecodeSMPPOption(t.tag, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.value.data()), t.value.size()),
                       m.optionItems);
    }
  }

  // Receipts: their state and the id they report on.
  if (m.flags & kMsgIsReceipt) {
    if (std::optional<unsigned> state = tlvs.Integer(tag::message_state)) {
      if (*state == 2 || *state == 6) m.flags |= kMsgReceiptDelivered;
      else if (*state == 1) m.flags |= kMsgReceiptInTransit;
      else m.flags |= kMsgReceiptFailed;
    }
    if (std::optional<std::string> id = tlvs.Text(tag::receipted_message_id)) {
      m.receiptedId = id->substr(0, kReceiptedIdChars);
    }
  }

  m.binary = !IsGSM7BitDCS(static_cast<uint8_t>(m.dcs));

  // Ports and concatenation carried as TLVs.
  const unsigned sourcePort = tlvs.Integer(tag::source_port).value_or(0);
  const unsigned destinationPort = tlvs.Integer(tag::destination_port).value_or(0);
  const unsigned reference = tlvs.Integer(tag::sar_msg_ref_num).value_or(0);
  const unsigned total = tlvs.Integer(tag::sar_total_segments).value_or(0);
  const unsigned sequence = tlvs.Integer(tag::sar_segment_seqnum).value_or(0);

  if (content.empty()) {
    if (const Tlv* payload = tlvs.Find(tag::message_payload)) content = payload->value;
  }
  if (content.empty()) return check;

  // Text after a user data header goes to the gateway as septets packed
  // after that header, so the header and the text stay one 7-bit message.
  // A client's text longer than that work area is refused, never cut.
  bool overlong = false;
  auto withHeader = [&](const std::string& header, std::string_view rest) {
    m.udhHex = HexOf(header);
    if (m.dcs == 0 && !telstra && AnyTopBit(rest)) m.binary = true;
    if (m.binary) {
      m.data = HexOf(rest);
      return;
    }
    std::string utf8;
    if (m.dcs == 3) {
      utf8 = Windows1252ToUTF8(rest);
      m.dcs = 0;
    } else {
      std::string gsm(rest);
      if (telstra) TelstraIn(gsm);
      utf8 = GSMToUTF8(gsm);
    }
    std::string gsm = UTF8ToGSM(utf8, kWorkChars + 1);
    overlong = gsm.size() > kWorkChars;
    CutGSMText(gsm, kWorkChars);
    m.data = sms_segments::PackAfterHeader(gsm, header.size());
    m.binary = true;
  };

  if (udhi) {
    const size_t declared = static_cast<uint8_t>(content[0]) + 1u;
    // A client's header that runs past its message is refused: cut to fit, it
    // would be stored as a header the client never sent.
    if (server && !udh::HeaderWithin(std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()))) {
      m = DecodedMessage{};
      return PduCheck{ESME_RINVMSGLEN, "user data header runs past the message"};
    }
    size_t udhLength = std::min<size_t>(declared, content.size());
    withHeader(content.substr(0, udhLength), std::string_view(content).substr(udhLength));
  } else if (sourcePort != 0 || destinationPort != 0 || (total != 0 && sequence != 0)) {
    std::vector<udh::Item> items;
    if (sourcePort != 0 || destinationPort != 0) {
      items.push_back(udh::PortsItem(static_cast<uint16_t>(destinationPort), static_cast<uint16_t>(sourcePort)));
    }
    if (total != 0 && sequence != 0) items.push_back(udh::ConcatItem(reference, total, sequence));
    const std::vector<uint8_t> header = udh::Build(items);
    withHeader(std::string(header.begin(), header.end()), content);
  } else if (m.binary) {
    const bool receiptText = !server && content.size() >= 5 && content.compare(0, 3, "id:") == 0 &&
                             std::isalnum(static_cast<unsigned char>(content[3])) &&
                             (content.find("dlvrd:") != std::string::npos || content.find("DLVRD:") != std::string::npos);
    if (receiptText) {
      m.dcs = 0;
      m.flags |= kMsgIsReceipt;
      m.receiptedId.clear();
      m.receiptText8Bit = true;
      m.data = GSMToUTF8(content);
      m.binary = false;
    } else {
      m.data = HexOf(content);
    }
  } else {
    const bool packed = m.dcs == 0 && (SettingFlag(Setting::GSMPackReceive, section) ||
                                       (!telstra && SettingFlag(Setting::GSMPack, section) && AnyTopBit(content)));
    if (packed) {
      std::string gsm = UnpackGSM7Hex(HexOf(content), 0, kWorkChars);
      while (!gsm.empty() && gsm.back() == '\0') gsm.pop_back();
      m.data = GSMToUTF8(gsm);
    } else if (m.dcs == 3) {
      m.data = Windows1252ToUTF8(content);
      m.dcs = 0;
    } else {
      if (telstra) TelstraIn(content);
      int remap = server ? -1 : NullRemapOctet(section);
      if (remap >= 0) {
        for (char& c : content) {
          if (static_cast<uint8_t>(c) == remap) c = '\0';
        }
      }
      m.data = GSMToUTF8(content);
    }
  }
  if (server && overlong) {
    m = DecodedMessage{};
    return PduCheck{ESME_RINVMSGLEN, "text after the user data header too long"};
  }
  return check;
}

void BoundForCallback(DecodedMessage& m) {
  CutUTF8(m.sender, kAddressChars);
  CutUTF8(m.recipient, kAddressChars);
  CutHex(m.udhHex, kUdhHexChars);
  if (m.binary) CutHex(m.data, kDataChars);
  else CutUTF8(m.data, kDataChars);
}

}  // namespace corvale
