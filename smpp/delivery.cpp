// Delivery decoding on the client side: the shared decoder gives the fields;
// here delivery receipts are recognised (by TLV or by their text), resolved
// to the gateway's own message ids through the message-id store, given a
// receipt text when they carry only TLVs, and handed to the callback.
#include "smpp/delivery.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "shared/queue/extra_parms.h"
#include "shared/queue/queue_file.h"
#include "shared/text/text_util.h"
#include "smpp/debug_log.h"
#include "smpp/library_frame.h"
#include "smpp/message_decoder.h"
#include "smpp/settings.h"

namespace corvale {
namespace {

constexpr size_t kStoreText = 256;  // output areas of the message-id store

// What the message-id store said about a receipted id.
struct Lookup {
  bool failed = false;
  std::string account;
  std::string submitTime;  // "%04d%02d%02d%02d%02d%02d" or ""
};

// The id written after "id:", up to the first character of 0x20 or below.
std::string IdInText(const std::string& data, size_t limit) {
  size_t end = 3;
  while (end < data.size() && static_cast<unsigned char>(data[end]) > 0x20) ++end;
  return data.substr(3, std::min(end - 3, limit));
}

// Replaces the receipted id by the local id when the store knows it.
void ResolveReceipt(const char* section, DecodedMessage& m, Lookup& lookup) {
  if (m.receiptedId.empty() || section == nullptr || section[0] == '\0' || lookup.failed) return;
  char localId[kStoreText] = "", account[kStoreText] = "", sender[kStoreText] = "", recipient[kStoreText] = "",
       submitTime[32] = "";
  if (SMSCMessageIdGet2(section, m.receiptedId.c_str(), localId, account, sender, recipient, submitTime) == 0) {
    lookup.failed = true;
    return;
  }
  m.receiptedId = std::string(localId).substr(0, kReceiptedIdChars);
  // The receipt travels back: the submitted message's sender receives it.
  if (sender[0]) m.recipient = sender;
  if (recipient[0]) m.sender = recipient;
  lookup.account = account;
  lookup.submitTime = submitTime;
}

// "yymmddhhmm" fields of a stored "%04d%02d%02d%02d%02d%02d" time.
void StoredDateFields(const std::string& stamp, int fields[5]) {
  for (int i = 0; i < 5; ++i) fields[i] = 0;
  if (stamp.size() < 12 || stamp.find_first_not_of("0123456789") < 12) return;
  fields[0] = std::stoi(stamp.substr(0, 4)) % 100;
  for (int i = 1; i < 5; ++i) fields[i] = std::stoi(stamp.substr(2 + 2 * i, 2));
}

std::string RebuiltReceiptText(const DecodedMessage& m, const Lookup& lookup) {
  const bool delivered = (m.flags & kMsgReceiptDelivered) != 0;
  const bool enroute = !delivered && (m.flags & kMsgReceiptInTransit) != 0;
  int submit[5];
  StoredDateFields(lookup.submitTime, submit);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return FormatText(
      "id:%s sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done date:%02d%02d%02d%02d%02d stat:%s err:%03X",
      m.receiptedId.c_str(), delivered ? 1 : 0, submit[0], submit[1], submit[2], submit[3], submit[4],
      local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
      delivered ? "DELIVRD" : enroute ? "ENROUTE" : "REJECTD", (delivered || enroute) ? 0u : 999u);
}

}  // namespace

PduCheck DecodeDelivery(const char* section, std::span<const uint8_t> pdu) {
  // Decoding and the gateway's handling of the message read many keys: one
  // check of each file for the whole delivery.
  IniReadBatch batch;
  SMPPReceiveMessageCallback callback = ClientReceiveCallback();
  DecodedMessage m;
  if (PduCheck check = DecodeMessagePdu(pdu, section, DecodeSide::Client, m); !check) return check;
  const bool track = SettingFlag(Setting::TrackSMPPReceipts);
  Lookup lookup;
  std::string idAsReceived = m.receiptedId;
  if (track && (m.flags & kMsgIsReceipt)) ResolveReceipt(section, m, lookup);

  // Receipts in text form ("id:... dlvrd:...").
  if (TextStartsWithNoCase(m.data, "id:") && !m.binary && m.receiptedId.empty() && track) {
    if (!(m.flags & kMsgIsReceipt) &&
        (m.data.find("dlvrd:") != std::string::npos || m.data.find("DLVRD:") != std::string::npos)) {
      m.flags |= kMsgIsReceipt;
    }
    if (m.flags & kMsgIsReceipt) {
      m.receiptedId = IdInText(m.data, 99);
      idAsReceived = m.receiptedId;
      ResolveReceipt(section, m, lookup);
    }
  }
  const bool receipt = (m.flags & kMsgIsReceipt) != 0;
  if (receipt && !m.receiptedId.empty()) m.flags &= ~(kMsgReceiptRequested | kMsgNonDelReceiptRequested);

  const bool textReceipt = TextStartsWithNoCase(m.data, "id:") && !m.binary;
  if (receipt && !m.receiptedId.empty() && track && !textReceipt &&
      (m.flags & (kMsgReceiptDelivered | kMsgReceiptInTransit | kMsgReceiptFailed)) &&
      SettingFlag(Setting::FixSMPPReceipts)) {
    m.data = RebuiltReceiptText(m, lookup);
    m.binary = false;
    m.dcs = 0;
    m.udhHex.clear();
  }

  // The SMSC's values (escaped, so up to three times their length) are cut to
  // fit; the routing items the lookup gave never are.
  std::string routeItem, resolveItem;
  if (!lookup.account.empty()) AppendExtraParm(routeItem, "RouteToLocalUser", lookup.account);
  if (receipt && !m.receiptedId.empty() && track && lookup.failed) {
    AppendExtraParm(resolveItem, "ResolveReceiptID", "Yes");
  }
  auto room = [](const std::string& item) { return item.empty() ? size_t{0} : item.size() + 2; };
  const size_t smscRoom = kExtraParmsMax - std::min(kExtraParmsMax, room(routeItem) + room(resolveItem));
  std::string extra = m.optionItems;
  CutExtraParms(extra, smscRoom);
  if (!m.serviceType.empty()) AppendExtraParm(extra, "ServiceType", m.serviceType, smscRoom);
  JoinExtraParms(extra, routeItem);
  if (receipt && !m.receiptedId.empty() && !idAsReceived.empty() &&
      CompareTextNoCase(m.receiptedId.c_str(), idAsReceived.c_str()) != 0) {
    AppendExtraParm(extra, "ReceiptMsgIdOrig", idAsReceived, kExtraParmsMax - room(resolveItem));
  }
  JoinExtraParms(extra, resolveItem);

  // The receipt text names the gateway's own id once the store knew it.
  if (receipt && textReceipt && !m.receiptedId.empty() && track && !lookup.failed) {
    size_t end = 3;
    while (end < m.data.size() && static_cast<unsigned char>(m.data[end]) > 0x20) ++end;
    m.data = m.data.substr(0, 3) + m.receiptedId + m.data.substr(end);
  }

  BoundForCallback(m);
  if (callback == nullptr) return {};
  int taken = callback(section, m.sender.c_str(), m.recipient.c_str(), m.pid, m.dcs, m.udhHex.c_str(), m.data.c_str(),
                       m.flags, m.binary ? 1 : 0, receipt ? m.receiptedId.c_str() : "", extra.c_str());
  // A delivery the gateway could not store is refused with a temporary
  // error, so the SMSC delivers it again.
  if (taken < 0) return PduCheck{ESME_RX_T_APPN, "the gateway could not take the message"};
  return {};
}

}  // namespace corvale
