// Inbound routing to local accounts: the cached [Inbound SMS Routing] table,
// the choice of an account for a received message, and the file written for
// it. Shared by the inbound sink, the inbound threads and the link threads.
#include "gateway/routing/inbound_routing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "shared/frame/system_time.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/queue/extra_parms.h"
#include "shared/queue/message_log.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kDataChars = 1023;  // what a local delivery keeps of the text
constexpr std::string_view kServiceTypeItem = "service_type=";
constexpr const char* kRoutingSection = "Inbound SMS Routing";

std::string_view Field(const char* text, size_t size) { return {text, strnlen(text, size)}; }
#define FIELD(record, name) Field((record).name, sizeof((record).name))

// ---- The cache ----------------------------------------------------------------------------
// One entry of the section: the account and its comma-separated items.
using RoutingTable = std::vector<std::pair<std::string, std::string>>;

struct RoutingCache {
  std::mutex lock;  // guards every member below
  // Readers take a copy of the pointer under the lock and scan without it,
  // so a refresh never frees a text that a scan is using.
  std::shared_ptr<const RoutingTable> table;
  bool haveTime = false;
  struct timespec fileTime {};
  off_t fileSize = -1;
  bool checked = false;
  uint64_t lastCheckMs = 0;
};

RoutingCache& Cache() {
  static RoutingCache cache;
  return cache;
}

uint64_t NowMs(RoutingCache&) { return SteadyMilliseconds(); }

// Reads the section again when TARSK.INI changed since the last read; an
// unreadable file leaves the cached table in force. Called with cache.lock held.
void RefreshLocked(RoutingCache& cache) {
  std::string path = SMSIniGetFilename();
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
  bool changed = !cache.haveTime || st.st_mtim.tv_sec != cache.fileTime.tv_sec ||
                 st.st_mtim.tv_nsec != cache.fileTime.tv_nsec || st.st_size != cache.fileSize;
  if (!changed && cache.table) return;
  if (::access(path.c_str(), R_OK) != 0) return;
  cache.haveTime = true;
  cache.fileTime = st.st_mtim;
  cache.fileSize = st.st_size;
  RoutingTable fresh = IniGetSection(path.c_str(), kRoutingSection);
  if (!cache.table || *cache.table != fresh) cache.table = std::make_shared<const RoutingTable>(std::move(fresh));
}

std::shared_ptr<const RoutingTable> CurrentTable() {
  RoutingCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  uint64_t now = NowMs(cache);
  if (!cache.checked || now - cache.lastCheckMs >= kInboundRoutingCheckMs) {
    RefreshLocked(cache);
    cache.checked = true;
    cache.lastCheckMs = now;
  }
  return cache.table;
}

// The items of an entry, blanks after each comma skipped, empty items left out.
std::vector<std::string_view> SplitItems(std::string_view list) {
  std::vector<std::string_view> items;
  size_t pos = 0;
  while (pos <= list.size()) {
    while (pos < list.size() && list[pos] == ' ') ++pos;
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(pos, comma - pos);
    if (!item.empty()) items.push_back(item);
    pos = comma + 1;
  }
  return items;
}

bool ChooseFromTable(const RoutingTable& table, std::string_view recipient, std::string_view serviceType,
                     std::string& account) {
  std::string chosen;
  size_t bestLength = 0;
  bool serviceHeldBefore = false;  // an earlier entry's service-type condition held
  for (const auto& [name, list] : table) {
    std::vector<std::string_view> items = SplitItems(list);

    bool excluded = false;
    for (std::string_view item : items) {
      if (item[0] != '!') continue;
      std::string_view rest = item.substr(1);
      if (TextStartsWithNoCase(rest, kServiceTypeItem)) {
        excluded = MatchWildcard(rest.substr(kServiceTypeItem.size()), serviceType) != 0;
      } else {
        excluded = MatchWildcard(rest, recipient) != 0;
      }
      if (excluded) break;
    }
    if (excluded) continue;

    bool hasServiceCondition = false, serviceHolds = false;
    for (std::string_view item : items) {
      if (!TextStartsWithNoCase(item, kServiceTypeItem)) continue;
      hasServiceCondition = true;
      if (MatchWildcard(item.substr(kServiceTypeItem.size()), serviceType)) serviceHolds = true;
    }
    if (serviceHolds && !serviceHeldBefore) {
      chosen.clear();  // a service-type match outranks earlier recipient-only choices
      bestLength = 0;
    }
    if (hasServiceCondition && !serviceHolds) continue;

    bool hasRecipientPatterns = false;
    for (std::string_view item : items) {
      if (item[0] == '!' || TextStartsWithNoCase(item, kServiceTypeItem)) continue;
      hasRecipientPatterns = true;
      if (MatchWildcard(item, recipient) && item.size() > bestLength) {
        chosen = name;
        bestLength = item.size();
      }
    }
    if (serviceHolds) {
      if (!hasRecipientPatterns && chosen.empty()) {
        chosen = name;
        bestLength = 0;
      }
      serviceHeldBefore = true;
    }
  }
  account = std::move(chosen);
  return !account.empty();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The data as a delivery keeps it: at most kDataChars, never half a
// character (text) or half an octet (hexadecimal).
std::string_view CutData(std::string_view data, bool binary) {
  if (data.size() <= kDataChars) return data;
  if (binary) return data.substr(0, kDataChars & ~size_t{1});
  return data.substr(0, Utf8CutLength(data, kDataChars));
}

}  // namespace

bool HasInboundRoutingEntries() { return !IniGetSection(SMSIniGetFilename().c_str(), kRoutingSection).empty(); }

std::string ReceiveFlagFile(std::string_view account) { return GetUsersDirectory(account) + "RECV.FLG"; }

bool GetInboundSMSRoute(std::string_view recipient, std::string_view serviceType, std::string_view preset,
                        std::string& account) {
  account.clear();
  if (!preset.empty() && (TextEqualsNoCase(preset, kInboundPseudoAccount) || FileExists(ReceiveFlagFile(preset)))) {
    account = preset;
    return true;
  }
  std::shared_ptr<const RoutingTable> table = CurrentTable();
  if (!table || table->empty()) return false;
  return ChooseFromTable(*table, recipient, serviceType, account);
}

void ForgetInboundRoutingCache() {
  RoutingCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.table.reset();
  cache.haveTime = false;
  cache.fileSize = -1;
  cache.checked = false;
}

bool DeliverToLocalUser(const SMSMessageRecord& record, std::string_view account, std::string_view sourceFile,
                        std::string* newPath, FlushTicket* deferredFlush) {
  bool inbound = TextStartsWithNoCase(account, kInboundPseudoAccount);
  std::string directory, extension = "req";
  if (inbound) {
    directory = GetSmsInBucketDirectory();
    extension = "in";
    std::string_view rest = account.substr(kInboundPseudoAccount.size());
    if (rest.size() > 2 && rest.substr(0, 2) == "::") extension = rest.substr(2);
    // An extension that names another directory would put the file where no scan finds it.
    if (extension.find('/') != std::string::npos || extension == "." || extension == "..") return false;
  } else {
    directory = GetUserQBucketDirectory(account);
  }

  std::string_view sender = FIELD(record, Sender), recipient = FIELD(record, PhoneNumber);
  std::string_view data = FIELD(record, Data), udh = FIELD(record, UDH);
  std::string_view receiptId = FIELD(record, ReceiptMessageId);
  bool binary = record.Binary != 0;

  SMSMessageWriter w(inbound ? MessageSection::Inbound : MessageSection::Outbound);
  if (!sender.empty()) w.Add(QueueKey::Sender, sender);
  w.Add(QueueKey::PhoneNumber, recipient);
  w.Add(QueueKey::Data, CutData(data, binary));
  if (!udh.empty()) w.Add(QueueKey::UDH, udh);
  w.AddHex(QueueKey::Pid, record.PID);
  w.AddHex(QueueKey::Dcs, record.DCS);
  w.Add(QueueKey::Binary, binary ? "1" : "0");
  w.AddFlags(record.Flags, receiptId);
  for (const auto& [key, value] :
       {std::pair{QueueKey::ServiceType, FIELD(record, ServiceType)},
        std::pair{QueueKey::ModemName, FIELD(record, ModemName)},
        std::pair{QueueKey::ReceivedSMSC, FIELD(record, ReceivedSMSC)},
        std::pair{QueueKey::BillingInfo, FIELD(record, BillingInfo)},
        std::pair{QueueKey::SMPPOptions, FIELD(record, SMPPOptions)}}) {
    if (!value.empty()) w.Add(key, value);
  }
  if (!w.ok()) return false;  // a record's own fields always fit; defensive

  PendingFile file = CreateQueueFile(directory, extension);
  // The caller deletes the file the message came from: only once this one is durable.
  bool written = file.valid() && file.Write(w.text()) && file.Publish();
  if (written && deferredFlush != nullptr) *deferredFlush = file.ticket();
  if (!written || (deferredFlush == nullptr && !file.AwaitFlushOrWithdraw())) {
    if (file.valid()) file.Abandon();
    std::string from(sourceFile);
    WriteDebugLogF("DeliverToLocalUser", "Unable to write the file for %s from %s",
                   std::string(account).c_str(), from.c_str());
    return false;
  }
  std::string path = file.path();
  std::string name = GetFileNamePart(path);
  if (newPath != nullptr) *newPath = path;

  if (!inbound) {
    std::string status = "OK -- LocalUser:" + std::string(account);
    std::string_view submitUser = FIELD(record, SubmitUser);
    if (submitUser.empty()) submitUser = FIELD(record, ModemName);
    WriteUserSMSLog(account, "SMSReceive", recipient, sender, name, binary ? "Binary" : "Text", binary, record.PID,
                    record.DCS, udh, data, {});
    WriteSMSOutLog(name, FIELD(record, SubmittedBy), recipient, status, binary, record.PID, record.DCS, udh, data,
                   submitUser, {}, sender);
    if (GetSmsAccountingSettings().extended) {
      // From names who submitted it; the event names no submitter address or route.
      MessageView message = ViewOf(record);
      message.submitUser = submitUser;
      message.submittedBy = {};
      message.smscRoute = {};
      AccountingMessage m = DescribeMessage("SMSOut", message);
      m.messageId = name;
      SMSAccountingStatusCallback(m, status);
    }
  } else if (TextEqualsNoCase(account, kInboundPseudoAccount)) {
    WriteSMSInLog(sender, FIELD(record, ModemRouteName), recipient, binary, record.PID, record.DCS, udh, data,
                  receiptId);
  }
  return true;
}
