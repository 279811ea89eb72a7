// Building and sending message PDUs (see submission.h). The builder follows
// the link's settings for addresses, data coding, header handling, packing,
// receipts and options; every PDU is checked against kMaxPduSize before it
// goes out, so an oversized message is refused rather than cut.
#include "smpp/submission.h"

#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "outside/dorvane/dorvane.h"
#include "shared/encoding/code_pages.h"
#include "shared/queue/extra_parms.h"
#include "codec/gsm_alphabet.h"
#include "codec/sms_segments.h"
#include "shared/queue/queue_file.h"
#include "shared/text/text_util.h"
#include "smpp/client_session.h"
#include "smpp/debug_log.h"
#include "smpp/library_frame.h"
#include "smpp/message_content.h"
#include "smpp/options.h"
#include "smpp/pdu.h"
#include "smpp/sequence.h"
#include "smpp/settings.h"
#include "smpp/submit_window.h"
#include "smpp/telstra_charset.h"
#include "smpp/transport.h"
#include "smpp/user_message_ref.h"
#include "smpp/validity.h"

namespace corvale {
namespace {

constexpr size_t kSubmitWorkChars = 4095;                // converted texts are cut here

void TelstraOut(std::string& text) {
  TelstraCharsetOut(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
}

// The address fields every message body (submit_sm, deliver_sm, data_sm) carries.
template <typename Body>
void PutAddresses(Body& b, const Addressing& addr) {
  b.source_addr_ton = addr.sourceTon;
  b.source_addr_npi = addr.sourceNpi;
  b.source_addr = addr.source;
  b.dest_addr_ton = addr.destTon;
  b.dest_addr_npi = addr.destNpi;
  b.destination_addr = addr.destination;
}

// Port and concatenation as TLVs (data_sm and the TLV variants).
void PortAndConcatenationTlvs(OptionalParameters& tlvs, const UdhAnalysis& u) {
  if (u.portFound) {
    tlvs.AddInteger(tag::source_port, u.originatorPort);
    tlvs.AddInteger(tag::destination_port, u.destinationPort);
  }
  if (u.concatenation()) {
    tlvs.AddInteger(tag::sar_msg_ref_num, u.reference);
    tlvs.AddInteger(tag::sar_total_segments, u.total);
    tlvs.AddInteger(tag::sar_segment_seqnum, u.sequence);
  }
}

// An id too long for receipted_message_id is left out, as when the
// setting says to leave it out.
void ReceiptTlvs(OptionalParameters& tlvs, const OutgoingMessage& m) {
  tlvs.AddInteger(tag::message_state, ReceiptMessageState(m.flags));
  if (!m.receiptedId.empty() && !SettingFlag(Setting::IgnoreReceiptedMessageID)) {
    tlvs.AddText(tag::receipted_message_id, m.receiptedId);
  }
}

bool IsOptionItem(std::string_view name) {
  constexpr std::string_view kPrefix = "SMPPOption_";
  return name.size() > kPrefix.size() && CompareTextNoCase(std::string(name.substr(0, kPrefix.size())).c_str(),
                                                           std::string(kPrefix).c_str()) == 0;
}

// An option without a usable row, or whose value its tag's row does not
// allow, is left out.
void AddOption(OptionalParameters& tlvs, std::string_view name, std::string_view value) {
  if (std::optional<Tlv> tlv = EncodeSMPPOption(name, value)) tlvs.Add(tlv->tag, tlv->value);
}

// The message's own "SMPPOption_" items, in order.
void MessageOptions(OptionalParameters& tlvs, const std::string& extraParms) {
  for (const auto& [name, value] : SplitExtraParms(extraParms, kExtraParmValueMax)) {
    if (IsOptionItem(name)) AddOption(tlvs, name.substr(11, kExtraParmValueMax), value);
  }
}

// The link's DefaultSMPPOptions, unless the message sets the same option.
void DefaultOptions(OptionalParameters& tlvs, const char* section, const std::string& extraParms) {
  std::string defaults = SettingText(Setting::DefaultSMPPOptions, section);
  for (const auto& [name, value] : SplitExtraParms(defaults, kExtraParmValueMax)) {
    std::string optionName = name.substr(0, kExtraParmValueMax);
    if (!HasExtraParm(extraParms, "SMPPOption_" + optionName)) AddOption(tlvs, optionName, value);
  }
}

std::string Cut(std::string text, size_t limit) {
  if (limit != 0 && text.size() > limit) text.resize(limit);
  return text;
}

// The LocalUser item; older submitters write it as RouteToLocalUser.
std::string LocalUserOf(const std::string& extraParms) {
  bool found = false;
  std::string user = GetExtraParm(extraParms, "LocalUser", kExtraParmsMax, &found);
  if (!found) user = GetExtraParm(extraParms, "RouteToLocalUser", kExtraParmsMax);
  return user;
}

void CopyIdOut(char* out, int size, std::string_view text) {
  if (out == nullptr || size <= 0) return;
  CopyBounded(out, text, static_cast<size_t>(size));
}

}  // namespace

BuiltPdu BuildOutgoingPdu(int socket, const OutgoingMessage& m, uint32_t sequence, BuildFor mode) {
  const bool server = mode == BuildFor::ServerDeliver;
  const char* section = server ? kSmppSection : (m.section.empty() ? nullptr : m.section.c_str());
  BuiltPdu out;

  const uint8_t dcs = OutgoingDcs(m.dcs, section);
  const std::string serviceTypeItem = GetExtraParm(m.extraParms, "ServiceType", kExtraParmsMax);
  std::string validity;
  if (!server) {
    size_t limit = mode == BuildFor::SubmitWindowed ? 499 : 4095;
    validity = SMPPValidityToRelative(GetExtraParm(m.extraParms, "Validity", limit));
  }
  if (validity.empty()) validity = SettingText(Setting::ValidityPeriod, section);

  const Addressing addr = ChooseAddressing(
      m.sender, m.recipient, SettingNumber(Setting::SourceTON, section), SettingNumber(Setting::SourceNPI, section),
      SettingNumber(Setting::DestTON, section), SettingNumber(Setting::DestNPI, section),
      SettingNumber(Setting::MaxSMPPShortCodeLen));
  const size_t truncate = server ? 0 : SettingNumber(Setting::TruncateText, section);
  SmscCharset charset = SmscCharsetOf(section);
  if (server && charset == SmscCharset::Telstra) charset = SmscCharset::Gsm;
  const bool charsetDefault = SettingFlag(Setting::SMSCCharsetDefault, section);
  const bool telstraText = dcs == 0 && charset == SmscCharset::Telstra;

  const bool binary = m.binary || !m.udhHex.empty();
  const std::string udh = OctetsOfHex(m.udhHex);
  const UdhAnalysis u = AnalyseUdh(m.udhHex);
  out.registeredDelivery = RegisteredDelivery(m.flags, section);
  uint8_t dataCoding = dcs;
  if (dcs == 0 && !charsetDefault && charset == SmscCharset::IA5) dataCoding = 1;
  if (dcs == 0 && !charsetDefault && charset == SmscCharset::Latin1) dataCoding = 3;

  std::string serviceType;
  if (server) {
    serviceType = CompareTextNoCase(serviceTypeItem.c_str(), "WAP") == 0 ? "" : serviceTypeItem;
  } else if (u.otherElements && SettingIsSet(Setting::EMSServiceType, section)) {
    serviceType = SettingText(Setting::EMSServiceType, section);
  } else if (!serviceTypeItem.empty()) {
    serviceType = serviceTypeItem;
  } else {
    serviceType = SettingText(Setting::ServiceType, section);
  }

  const bool wap = SettingFlag(Setting::WDPAdaptation, section) || CompareTextNoCase(serviceTypeItem.c_str(), "WAP") == 0;
  const bool dataSm = !server && wap && !u.otherElements && u.portFound;
  const bool tlvVariant = !dataSm && SettingFlag(Setting::UseTLV, section) && (u.portFound || u.concatenation());
  const bool sevenBit = IsGSM7BitDCS(dcs);
  const bool receipt = (m.flags & kMsgIsReceipt) != 0;

  out.commandId = dataSm ? cmd::data_sm : server ? cmd::deliver_sm : cmd::submit_sm;
  const PduCheck tooLong{ESME_RINVMSGLEN, "Message does not fit in one SMPP packet"};

  // The submit_sm / deliver_sm body without short_message; udhIndicator sets
  // esm_class's header bit.
  auto messageBody = [&](bool udhIndicator) {
    SubmitSmBody b;
    b.service_type = serviceType;
    PutAddresses(b, addr);
    b.esm_class = static_cast<uint8_t>(((m.flags & kMsgReplyRequested) ? 0x80 : 0) | (udhIndicator ? 0x40 : 0) |
                                       (receipt ? 0x04 : 0));
    b.protocol_id = static_cast<uint8_t>(m.pid);
    b.priority_flag = server ? 0 : static_cast<uint8_t>(SettingNumber(Setting::PriorityFlag, section));
    b.validity_period = validity;
    b.registered_delivery = out.registeredDelivery;
    b.data_coding = dataCoding;
    return b;
  };

  // Exactly one of the two bodies goes out; the parameters are gathered first.
  SubmitSmBody submit;
  DataSmBody data;
  OptionalParameters tlvs;
  if (dataSm || tlvVariant) {
    // message_payload: the remaining header (TLV submit only), then the content.
    std::string payload = tlvVariant ? OctetsOfHex(u.remainingHex) : std::string();
    if (sevenBit) {
      std::string gsm = sms_segments::UnpackAfterHeader(m.data, udh.size(), kSubmitWorkChars);
      CutGSMText(gsm, truncate);
      if (charset == SmscCharset::Latin1) {
        payload += UTF8ToWindows1252(GSMToUTF8(gsm));
      } else {
        if (tlvVariant && telstraText) TelstraOut(gsm);
        payload += gsm;
      }
    } else {
      payload += OctetsOfHex(m.data);
    }
    if (dataSm) {
      data.service_type = "WAP";
      PutAddresses(data, addr);
      data.esm_class = 0;
      data.registered_delivery = out.registeredDelivery;
      data.data_coding = dataCoding;
    } else {
      submit = messageBody(!u.remainingHex.empty());  // short_message empty: sm_length 0
    }
    PortAndConcatenationTlvs(tlvs, u);
    if (!tlvs.Add(tag::message_payload, payload)) {
      out.check = tooLong;
      return out;
    }
    if (server && receipt) ReceiptTlvs(tlvs, m);
  } else {
    std::string content;
    size_t shortLimit = 140;  // octets of packed or binary content in short_message
    if (binary) {
      bool unpack = sevenBit && SettingFlag(Setting::LongSMSAlt, section) &&
                    !(dcs != 0 && SettingFlag(Setting::GSMPackLongSMSWithMessageClass, section));
      if (server) unpack = sevenBit && !SettingFlag(Setting::LongSMSPacked, section);
      if (!unpack) {
        std::string octets = OctetsOfHex(m.data);
        if (!server && sevenBit && !octets.empty() && (udh.size() + octets.size()) % 7 == 0 &&
            static_cast<uint8_t>(octets.back()) <= 1) {
          WriteSocketTrace(socket, "SMPPSubmitMessage", "Ambiguous message length, appending space character to message");
          octets.back() = static_cast<char>((static_cast<uint8_t>(octets.back()) & 1) | 0x40);
        }
        content = udh + octets;
      } else {
        std::string gsm = sms_segments::UnpackAfterHeader(m.data, udh.size(), kSubmitWorkChars);
        CutGSMText(gsm, truncate);
        if (charset == SmscCharset::Latin1) gsm = UTF8ToWindows1252(GSMToUTF8(gsm));
        else if (telstraText) TelstraOut(gsm);
        content = udh + gsm;
        shortLimit = 160;
      }
    } else if (IsUCS2DCS(dcs)) {
      // UTF-8 text with a UCS-2 coding goes out as UCS-2, not through the GSM alphabet.
      for (char16_t v : UTF8ToUCS2(m.data)) {
        content.push_back(static_cast<char>(v >> 8));
        content.push_back(static_cast<char>(v & 0xFF));
      }
    } else {
      size_t replaced = 0;
      std::string gsm = UTF8ToGSM(m.data, kSubmitWorkChars, &replaced);
      // Latin-1 text is sent as it is; otherwise the text went through the GSM alphabet.
      if (replaced != 0 && (SettingFlag(Setting::GSMPack, section) || charset != SmscCharset::Latin1)) {
        WriteSocketTrace(socket, "SMPPSubmitMessage", ReplacedGSMTraceText(replaced));
      }
      CutGSMText(gsm, kSubmitWorkChars);
      CutGSMText(gsm, truncate);
      if (SettingFlag(Setting::GSMPack, section)) {
        content = OctetsOfHex(sms_segments::PackAfterHeader(gsm, 0));
      } else if (charset == SmscCharset::Latin1) {
        content = Cut(Cut(UTF8ToWindows1252(m.data), kSubmitWorkChars), truncate);
        shortLimit = 160;
      } else {
        if (telstraText) TelstraOut(gsm);
        if (!server) {
          int remap = NullRemapOctet(section);
          if (remap >= 0) {
            for (char& c : gsm) {
              if (c == '\0') c = static_cast<char>(remap);
            }
          }
        }
        content = std::move(gsm);
        shortLimit = 160;
      }
    }
    // The server's deliver_sm keeps short_message up to the 254 octets SMPP allows.
    if (server) shortLimit = 254;
    submit = messageBody(binary && !udh.empty());
    if (content.size() <= shortLimit) {
      submit.short_message = std::move(content);
    } else if (!tlvs.Add(tag::message_payload, content)) {
      out.check = tooLong;
      return out;
    }
    if (receipt) ReceiptTlvs(tlvs, m);
  }

  if (server) {
    uint32_t routeTag = SettingNumber(Setting::SMSCRouteTLV);
    bool found = false;
    std::string route = GetExtraParm(m.extraParms, "SMSCRouteInfo", kExtraParmValueMax, &found);
    if (routeTag != 0 && found) tlvs.AddText(static_cast<uint16_t>(routeTag), route);
    MessageOptions(tlvs, m.extraParms);
  } else {
    MessageOptions(tlvs, m.extraParms);
    DefaultOptions(tlvs, section, m.extraParms);
    if (SettingFlag(Setting::GenerateUserMessageReference, section)) {
      tlvs.AddInteger(tag::user_message_reference,
                      NextUserMessageReference(section != nullptr ? m.section : std::string(kSmppSection)));
    }
    if (SettingFlag(Setting::InsertSenderAsCallbackNum, section)) {
      // digit_mode_indicator 1, TON, NPI, the number; left out without a sender.
      std::string number{'\x01', static_cast<char>(addr.sourceTon), static_cast<char>(addr.sourceNpi)};
      tlvs.Add(tag::callback_num, number + addr.source);
    }
  }

  PduWriter w(out.commandId, ESME_ROK, sequence);
  if (dataSm) {
    data.tlvs = std::move(tlvs);
    out.check = Pack(w, data);
  } else {
    submit.tlvs = std::move(tlvs);
    out.check = Pack(w, submit);
  }
  if (!out.check) return out;
  if (!w.Fits()) {
    out.check = tooLong;
    return out;
  }
  out.bytes = w.Finish();
  return out;
}

namespace {

// The next sequence number on the socket and the message's PDU under it,
// built once what the SMSC had already sent is handled. A plain socket the
// link check has just found idle is not asked again (an SSL session may hold
// decrypted octets the socket does not show).
BuiltPdu NextSubmission(int socket, SMPPSession session, const OutgoingMessage& m, BuildFor mode, LinkState link,
                        uint32_t& sequence) {
  sequence = NextSequenceNumber(socket);
  if (link == LinkState::Readable || UseSsl(session)) {
    PduBuffer waiting;
    WaitForResponseSMPP(socket, session, m.section.c_str(), std::nullopt, waiting, 0, ClientMode(), nullptr,
                        nullptr, true);
  }
  return BuildOutgoingPdu(socket, m, sequence, mode);
}

}  // namespace

int SubmitMessage(int socket, SMPPSession session, OutgoingMessage m, char* messageId, int messageIdSize,
                  const std::string& localMessageId) {
  constexpr const char* kTag = "SMPPSubmitMessage";
  const LinkState link = CheckLinkState(socket);
  if (link == LinkState::Down) {
    WriteSocketTrace(socket, kTag, "Connection is terminated unexpectedly");
    CopyIdOut(messageId, messageIdSize, "");
    return SMPP_ERR_SEND;
  }
  // Building the message reads some thirty keys: one check of the file for
  // all of them, but not across the wait for the answer.
  std::optional<IniReadBatch> batch(std::in_place);
  uint32_t sequence = 0;
  BuiltPdu pdu = NextSubmission(socket, session, m, BuildFor::Submit, link, sequence);
  if (!pdu.check) {
    WriteSocketTrace(socket, kTag, pdu.check.reason + ", not sent");
    CopyIdOut(messageId, messageIdSize, "");
    return SMPP_ERR_NOT_SENT;
  }
  if (!SendTraced(socket, session, pdu.bytes, kTag, "Error sending data during SMPPSubmitMessage")) {
    CopyIdOut(messageId, messageIdSize, "");
    return SMPP_ERR_SEND;
  }
  const char* section = m.section.empty() ? nullptr : m.section.c_str();
  const int timeoutSeconds = CommandTimeoutSeconds(section);
  batch.reset();
  PduBuffer buffer;
  if (!AwaitTracedResponse(socket, session, section, Awaited{pdu.commandId, sequence}, buffer, timeoutSeconds,
                           ClientMode(), nullptr, kTag)) {
    CopyIdOut(messageId, messageIdSize, "");
    return SMPP_ERR_TIMEOUT;
  }
  const PduHeader h = buffer.header();
  MessageIdRespBody resp;
  if (PduCheck body = Unpack(buffer.pdu(), resp); !body) {
    // The header's status still answers the request; only the id is lost.
    WriteSocketTrace(socket, kTag, "No message id in the response: " + body.reason);
  }
  std::string smscId = resp.message_id.substr(0, SMPP_MESSAGE_ID_SIZE - 1);
  if (pdu.registeredDelivery != 0 && h.status == ESME_ROK && section != nullptr && !localMessageId.empty() &&
      h.length > kPduHeaderSize && !smscId.empty() && SettingFlag(Setting::TrackSMPPReceipts)) {
    SMSCMessageIdAdd(section, smscId.c_str(), localMessageId.c_str(), LocalUserOf(m.extraParms).c_str(),
                     m.sender.c_str(), m.recipient.c_str());
  }
  CopyIdOut(messageId, messageIdSize, h.status == ESME_ROK ? smscId : std::string());
  return static_cast<int>(h.status);
}

int SubmitMessageAsync(int socket, SMPPSession session, OutgoingMessage m, SMPPSubmitAsyncJob* job) {
  constexpr const char* kTag = "SMPPSubmitMessageAsync";
  if (job == nullptr) {
    WriteSocketTrace(socket, kTag, "No job given, nothing sent");
    return SMPP_ERR_SEND;
  }
  const LinkState link = CheckLinkState(socket);
  if (link == LinkState::Down) {
    WriteSocketTrace(socket, kTag, "Connection is terminated unexpectedly");
    return SMPP_ERR_SEND;
  }
  IniReadBatch batch;  // one check of the file for the keys of the whole message
  uint32_t sequence = 0;
  BuiltPdu pdu = NextSubmission(socket, session, m, BuildFor::SubmitWindowed, link, sequence);
  job->socket = socket;
  job->sequence = sequence;
  job->registeredDelivery = pdu.registeredDelivery;
  job->submitTime = static_cast<int64_t>(std::time(nullptr));
  job->libraryLink = nullptr;
  if (!pdu.check) {
    WriteSocketTrace(socket, kTag, pdu.check.reason + ", not sent");
    CompleteUnsentJob(job, SMPP_ERR_NOT_SENT);
    return SMPP_ERR_NOT_SENT;
  }
  if (!SendTraced(socket, session, pdu.bytes, kTag, "Error sending data during SMPPSubmitMessage")) {
    CompleteUnsentJob(job, SMPP_ERR_SEND);
    return SMPP_ERR_SEND;
  }
  AppendOutstandingJob(job);
  return 0;
}

}  // namespace corvale
