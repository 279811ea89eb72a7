// Message-id store use of the protocol clients.
#include "outside/smsc_client/receipts.h"

#include <cstdio>
#include <ctime>

#include "outside/dorvane/dorvane.h"
#include "shared/queue/extra_parms.h"
#include "shared/queue/queue_file.h"

namespace smsc_client {
namespace {

// Size of each text buffer that SMSCMessageIdGet2 fills in MakeReceipt. The submit time has its
// own 32-byte buffer.
constexpr size_t kStoreText = 256;  // output areas of the message-id store

// "yymmddhhmm" of a stored "%04d%02d%02d%02d%02d%02d" time, or of now.
std::string DateField(const char* stored) {
  char out[16];
  // A stored time of at least 12 characters starts with a four-digit year. Skipping its first two
  // characters and keeping ten leaves two-digit year through minute.
  if (std::string_view(stored).size() >= 12) {
    std::snprintf(out, sizeof out, "%.10s", stored + 2);
    return out;
  }
  // Shorter input, including the empty string MakeReceipt passes for the done date, falls back to
  // the current local time in the same ten-digit form.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(out, sizeof out, "%y%m%d%H%M", &local);
  return out;
}

}  // namespace

void RememberSubmission(const char* storeKey, const std::string& smscId, std::string_view extraText, int messageFlags,
                        const char* sender, const char* recipient) {
  // Nothing is stored without an SMSC id, or when neither receipt flag is set, since no receipt
  // will need the lookup.
  if (smscId.empty() || !(messageFlags & (kMsgReceiptRequested | kMsgNonDelReceiptRequested))) return;
  std::string localId = GetExtraParm(extraText, "OurMsgId", 250);
  // Without an OurMsgId there is no gateway id to map the SMSC id back to, so the submission is
  // not remembered.
  if (localId.empty()) return;
  std::string account = GetExtraParm(extraText, "LocalUser", 250);
  SMSCMessageIdAdd(storeKey, smscId.c_str(), localId.c_str(), account.c_str(), sender ? sender : "",
                   recipient ? recipient : "");
}

Received MakeReceipt(const char* storeKey, const std::string& smscId, ReceiptState state, int errorCode,
                     const std::string& sender, const std::string& recipient) {
  Received m;
  m.sender = sender;
  m.recipient = recipient;
  // Buffered maps to in-transit, delivered to delivered, and any other state to failed.
  m.flags = kMsgIsReceipt | (state == ReceiptState::kDelivered  ? kMsgReceiptDelivered
                             : state == ReceiptState::kBuffered ? kMsgReceiptInTransit
                                                                : kMsgReceiptFailed);
  // Without a stored entry the receipt carries the SMSC's own id, cut to 99 characters.
  m.receiptedId = smscId.substr(0, 99);
  char localId[kStoreText] = "", account[kStoreText] = "", origSender[kStoreText] = "",
       origRecipient[kStoreText] = "", submitTime[32] = "";
  // The stored entry is used only when the id is non-empty, the store reports a hit, and the hit
  // holds a gateway id.
  if (!smscId.empty() &&
      SMSCMessageIdGet2(storeKey, smscId.c_str(), localId, account, origSender, origRecipient, submitTime) != 0 &&
      localId[0] != '\0') {
    m.receiptedId = std::string(localId).substr(0, 99);
    // The receipt travels back: the submitted message's sender receives it.
    if (origSender[0]) m.recipient = origSender;
    // Sender and recipient are swapped relative to the submission, each only where the store holds
    // a value.
    if (origRecipient[0]) m.sender = origRecipient;
    if (account[0]) AppendExtraParm(m.extra, "RouteToLocalUser", account);
    // The SMSC's id is still passed on in the extra text whenever the gateway id replaced it.
    if (m.receiptedId != smscId) AppendExtraParm(m.extra, "ReceiptMsgIdOrig", smscId);
  }
  const char* stat = state == ReceiptState::kDelivered ? "DELIVRD" : state == ReceiptState::kBuffered ? "ENROUTE"
                                                                                                      : "UNDELIV";
  char text[400];
  // The error code is reduced modulo 1000 to fit the three digits, so 1234 becomes 234. The dlvrd
  // count is 1 only for a delivered state.
  std::snprintf(text, sizeof text, "id:%s sub:001 dlvrd:%03d submit date:%s done date:%s stat:%s err:%03d",
                m.receiptedId.c_str(), state == ReceiptState::kDelivered ? 1 : 0, DateField(submitTime).c_str(),
                DateField("").c_str(), stat, errorCode % 1000);
  m.data = text;
  return m;
}

}  // namespace smsc_client
