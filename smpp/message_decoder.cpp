// The shared decoder of received message PDUs (see message_decoder.h): the
// fields, the data coding and character set, optional parameters, the user
// data header (from the PDU or rebuilt from port and SAR TLVs) and 7-bit
// packing. A field that does not start inside the PDU keeps its default.
#include "smpp/message_decoder.h"

#include <algorithm>

#include "shared/encoding/code_pages.h"
#include "shared/queue/extra_parms.h"
#include "shared/encoding/gsm_alphabet.h"
#include "shared/queue/queue_file.h"
#include "shared/text/text_util.h"
#include "smpp/message_content.h"
#include "smpp/options.h"
#include "smpp/pdu.h"
#include "smpp/settings.h"
#include "smpp/telstra_charset.h"
#include "smpp/tlv.h"

namespace corvale {
namespace {

constexpr size_t kWorkChars = 4095;

bool AnyTopBit(std::string_view octets) {
  return std::any_of(octets.begin(), octets.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

std::string TextUpToNul(std::span<const uint8_t> value, size_t limit) {
  std::string text;
  for (size_t i = 0; i < value.size() && i < limit && value[i] != 0; ++i) text.push_back(static_cast<char>(value[i]));
  return text;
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

}  // namespace

DecodedMessage DecodeMessagePdu(std::span<const uint8_t> pdu, const char* sectionIn, DecodeSide side) {
  const bool server = side == DecodeSide::Server;
  // The server side reads [SMPP] for every key; the client its link's section.
  const char* section = server ? kSmppSection : (sectionIn && sectionIn[0] ? sectionIn : nullptr);
  DecodedMessage m;
  const PduHeader h = ReadHeader(pdu);
  m.dataSm = h.commandId == cmd::data_sm;

  PduReader r(pdu);
  m.serviceType = r.CString().substr(0, 99);
  uint8_t ton = r.U8();
  r.U8();
  m.sender = (ton == 1 ? "+" : "") + r.CString();
  ton = r.U8();
  r.U8();
  m.recipient = (ton == 1 ? "+" : "") + r.CString();
  const uint8_t esm = r.U8();
  const bool udhi = (esm & 0x40) != 0;
  if (esm & 0x0C) m.flags |= kMsgIsReceipt;
  if (!m.dataSm) {
    m.pid = r.U8();
    r.U8();         // priority_flag
    r.CString();    // schedule_delivery_time
    m.validity = r.CString();
  }
  const uint8_t registered = r.U8();
  if ((registered & 3) == 1) m.flags |= kMsgReceiptRequested;
  if ((registered & 3) == 2) m.flags |= kMsgNonDelReceiptRequested;
  if (!m.dataSm) r.U8();  // replace_if_present_flag
  m.dcs = r.U8();
  bool telstra = false;
  if (m.dcs == 0 && section != nullptr) {
    SmscCharset charset = SmscCharsetOf(section);
    if (charset == SmscCharset::Latin1) m.dcs = 3;
    if (charset == SmscCharset::Telstra && !server) telstra = true;
  }
  if (m.dcs == 2) m.dcs = 4;
  if (m.dcs == 1) m.dcs = 0;
  std::string content;
  if (!m.dataSm) {
    r.U8();  // sm_default_msg_id
    size_t n = r.U8();
    content = r.Octets(n);
  }
  const size_t optionsStart = r.position();

  // First walk: options the [SMPPOptions] table names (and the server's route TLV).
  const uint32_t routeTag = server ? SettingNumber(Setting::SMSCRouteTLV) : 0;
  WalkTlvs(pdu, optionsStart, true, [&](const TlvView& t) {
    if (routeTag != 0 && t.tag == (routeTag & 0xFFFF)) {
      AppendExtraParm(m.optionItems, "SMSCRouteInfo", TextUpToNul(t.value, kExtraParmValueMax));
    } else {
      DecodeSMPPOption(t.tag, t.value, m.optionItems);
    }
    return true;
  });

  // Second walk, receipts only: their state and the id they report on.
  if (m.flags & kMsgIsReceipt) {
    WalkTlvs(pdu, optionsStart, true, [&](const TlvView& t) {
      if (t.tag == tag::message_state && t.length == 1 && t.value.size() == 1) {
        uint8_t state = t.value[0];
        if (state == 2 || state == 6) m.flags |= kMsgReceiptDelivered;
        else if (state == 1) m.flags |= kMsgReceiptInTransit;
        else m.flags |= kMsgReceiptFailed;
      } else if (t.tag == tag::receipted_message_id) {
        m.receiptedId = TextUpToNul(t.value, kReceiptedIdChars);
      }
      return true;
    });
  }

  m.binary = !IsGSM7BitDCS(static_cast<uint8_t>(m.dcs));

  // Third walk: ports and concatenation carried as TLVs.
  unsigned sourcePort = 0, destinationPort = 0, reference = 0, total = 0, sequence = 0;
  WalkTlvs(pdu, optionsStart, true, [&](const TlvView& t) {
    if (t.tag == tag::source_port && t.length == 2) sourcePort = TlvInteger(t);
    else if (t.tag == tag::destination_port && t.length == 2) destinationPort = TlvInteger(t);
    else if (t.tag == tag::sar_msg_ref_num && (t.length == 2 || t.length == 1)) reference = TlvInteger(t);
    else if (t.tag == tag::sar_total_segments && t.length == 1) total = TlvInteger(t);
    else if (t.tag == tag::sar_segment_seqnum && t.length == 1) sequence = TlvInteger(t);
    return true;
  });

  if (content.empty()) {
    WalkTlvs(pdu, optionsStart, true, [&](const TlvView& t) {
      if (t.tag != tag::message_payload) return true;
      content.assign(reinterpret_cast<const char*>(t.value.data()), t.value.size());
      return false;
    });
  }
  if (content.empty()) return m;

  // Text after a user data header goes to the gateway as septets packed
  // after that header, so the header and the text stay one 7-bit message.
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
    std::string gsm = UTF8ToGSM(utf8, kWorkChars);
    CutGSMText(gsm, kWorkChars);
    m.data = PackGSM7SpacedHex(gsm, static_cast<unsigned>(header.size() % 7));
    m.binary = true;
  };

  if (udhi) {
    size_t udhLength = std::min<size_t>(static_cast<uint8_t>(content[0]) + 1u, content.size());
    withHeader(content.substr(0, udhLength), std::string_view(content).substr(udhLength));
  } else if (sourcePort != 0 || destinationPort != 0 || (total != 0 && sequence != 0)) {
    std::string header(1, '\0');  // length placeholder
    if (sourcePort != 0 || destinationPort != 0) {
      header += std::string{'\x05', '\x04', static_cast<char>(destinationPort >> 8),
                            static_cast<char>(destinationPort & 0xFF), static_cast<char>(sourcePort >> 8),
                            static_cast<char>(sourcePort & 0xFF)};
    }
    if (total != 0 && sequence != 0) {
      if (reference < 256) {
        header += std::string{'\x00', '\x03', static_cast<char>(reference), static_cast<char>(total),
                              static_cast<char>(sequence)};
      } else {
        header += std::string{'\x08', '\x04', static_cast<char>(reference >> 8), static_cast<char>(reference & 0xFF),
                              static_cast<char>(total), static_cast<char>(sequence)};
      }
    }
    header[0] = static_cast<char>(header.size() - 1);
    withHeader(header, content);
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
  return m;
}

void BoundForCallback(DecodedMessage& m) {
  CutUTF8(m.sender, kAddressChars);
  CutUTF8(m.recipient, kAddressChars);
  CutHex(m.udhHex, kUdhHexChars);
  if (m.binary) CutHex(m.data, kDataChars);
  else CutUTF8(m.data, kDataChars);
}

}  // namespace corvale
