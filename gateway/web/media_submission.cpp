// What the ring-tone, picture and EMS text kinds share.
#include "gateway/web/media_submission.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "gateway/core/gateway_threads.h"
#include "gateway/web/queue_lines.h"
#include "shared/accounts/submission_files.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/accounts/send_pacing.h"
#include "shared/frame/process_frame.h"
#include "shared/http/http_client.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// The timeout in seconds passed to RetrieveURL.
constexpr int kFetchSeconds = 120;
// An upload larger than this fails to read and gives no data.
constexpr size_t kMaxUploadRead = 64u * 1024u * 1024u;

// Reads the upload in 64 KiB chunks. It returns false on a read error or when the total would pass
// kMaxUploadRead, and out may then hold part of the file.
bool ReadUpload(const std::string& path, std::string& out) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd) return false;
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    // This check comes before the append, so out never grows past the limit.
    if (out.size() + static_cast<size_t>(n) > kMaxUploadRead) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Names holding either slash or ".." are refused, so an upload name cannot leave uploadDirectory.
bool IsUploadName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// Text wins over file, and file over URL. Only the first non-empty source is used.
MediaInput ReadMediaInput(WebRequestContext& context, const MediaParameters& given) {
  MediaInput input;
  if (!given.text.empty()) {
    input.data = given.text;
    return input;
  }
  if (const std::string& value = given.file; !value.empty()) {
    // The name is kept even when the file cannot be read, so the caller gets a name with empty
    // data.
    input.name = value;
    if (IsUploadName(value) && !context.uploadDirectory.empty()) {
      const std::string path = context.uploadDirectory + value;
      // The file is deleted only after a full read. On failure it stays, and any partial data is
      // discarded.
      if (ReadUpload(path, input.data)) (void)::unlink(path.c_str());  // read whole, then deleted
      else input.data.clear();
    }
    return input;
  }
  if (const std::string& value = given.url; !value.empty()) {
    std::string url = value;
    if (!TextStartsWithNoCase(url, "http://") && !TextStartsWithNoCase(url, "https://")) url = "http://" + url;
    std::string name = value.substr(value.rfind('/') == std::string::npos ? 0 : value.rfind('/') + 1);
    if (const size_t q = name.find('?'); q != std::string::npos) name.erase(q);
    input.name = name;
    std::string response, contentType;
    size_t headerLength = 0, bodyLength = 0;
    // Only a result of 1 counts. The body is cut from the response by the header and body lengths,
    // and otherwise data stays empty.
    if (RetrieveURL(url, nullptr, response, contentType, headerLength, bodyLength, 0, false, nullptr, nullptr,
                    kFetchSeconds, true) == 1) {
      input.data = response.substr(headerLength, bodyLength);
    }
  }
  return input;
}

void SendNotImplemented(WebRequestContext& context, std::string_view what) {
  SendErrorPage(context, HttpStatus::kNotImplemented, "Not Implemented", what);
}

// The request's upload folder is used as is and not owned. Without one, a fresh folder under TEMP
// is made and removed by the destructor.
RequestWorkFolder::RequestWorkFolder(const WebRequestContext& context) {
  if (!context.uploadDirectory.empty()) {
    path_ = context.uploadDirectory;
    return;
  }
  const std::string temp = GetPrivateDataDirectory() + "TEMP/";
  (void)::mkdir(temp.c_str(), 0700);  // there already when another request made it
  std::string pattern = temp + "media-XXXXXX";
  // When mkdtemp fails, path_ stays empty and CreateUniqueFile returns empty.
  if (::mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern + "/";
    own_ = true;
  }
}

RequestWorkFolder::~RequestWorkFolder() {
  if (!own_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // a folder left over is swept with TEMP
}

std::string RequestWorkFolder::CreateUniqueFile(std::string_view extension) const {
  if (path_.empty()) return {};
  std::string name = path_ + "tone-XXXXXX." + std::string(extension);
  // The suffix kept fixed is the dot plus the extension, hence size + 1. For "wav" the last four
  // characters are not replaced.
  const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size() + 1));
  if (fd < 0) return {};
  (void)::close(fd);  // the file stays, empty, for the converter
  return name;
}

namespace {

// Holds references only, so it must not outlive the call to QueueShortMessageBatch.
struct Batch {
  WebRequestContext& context;
  const SubmitParameters& p;
  const ShortMessageBatch& b;
};

AccountingMessage Describe(const Batch& r, std::string_view recipient, const QueuedShortMessage& m) {
  // Message content reaches accounting only when logData is set.
  return DescribeSubmission(r.context, r.p, recipient, m.binary, r.b.pid, r.b.dcs, m.udhHex,
                            r.b.logData ? std::string_view(m.data) : std::string_view());
}

SMSMessageWriter FileLines(const Batch& r, const QueuedShortMessage& m, std::string_view recipient,
                           std::string_view route) {
  // Local routing writes an inbound message, and anything else an outbound one.
  SMSMessageWriter w(r.p.localRouting ? MessageSection::Inbound : MessageSection::Outbound);
  if (!r.context.account.empty()) w.Add(QueueKey::SubmitUser, r.context.account);
  w.Add(QueueKey::SubmittedBy, r.context.clientAddress);
  w.Add(QueueKey::PhoneNumber, recipient);
  if (!r.p.sender.empty()) w.Add(QueueKey::Sender, r.p.sender);
  AddFlagLines(w, r.p);
  AddPassedLines(w, r.p, route);
  if (r.b.dataLine) w.Add(QueueKey::Data, m.data);
  if (!m.udhHex.empty()) w.Add(QueueKey::UDH, m.udhHex);
  w.AddHex(QueueKey::Pid, r.b.pid);
  w.AddHex(QueueKey::Dcs, r.b.dcs);
  if (m.binary) w.Add(QueueKey::Binary, "1");
  else if (r.b.binaryZeroLine) w.Add(QueueKey::Binary, "0");
  WriteExtraHttpArgs(w, *r.context.request);
  return w;
}

// For each recipient, every part is created, charged, published and logged in order. Results go to
// files and to context.submitInfo.
void WriteFiles(const Batch& r, SubmissionFiles& files) {
  const SubmitParameters& p = r.p;
  const TarskSettings& settings = TarskStartSettings();
  const bool local = p.localRouting;
  // Only outbound messages not for a local user are logged and charged.
  const bool logged = !local && p.localUser.empty();
  const size_t parts = r.b.messages.size();
  // Several parts share one reference per recipient in SAR request files, unless separateFiles is
  // set. For example, 3 parts for 2 recipients give 6 files with 2 references.
  const bool segments = parts > 1 && !r.b.separateFiles;
  const char* extension = local ? "in" : "req";
  const SYSTEMTIME when = ScheduleTime(p.schedule);
  const SYSTEMTIME* schedule = p.schedule.year != 0 ? &when : nullptr;
  // Scheduled outbound messages are counted on no gauge.
  const int gauge = local ? kCounterSMSInQSize : (schedule != nullptr ? SubmissionFiles::kNoGauge : kCounterSMSQSize);
  std::string callbackRoute;
  // A stop request ends the loop between files. Files already published stay.
  for (size_t i = 0; i < p.recipients.size() && StopRequested.load() == 0; ++i) {
    const std::string& recipient = p.recipients[i];
    uint32_t bucket = static_cast<uint32_t>(i);
    // With separate user queues and pacing, the bucket comes from the pacing counter. Otherwise it
    // is the recipient's index.
    if (settings.separateUserQueues && r.context.pacing != nullptr) bucket = r.context.pacing->NextSubmissionNumber();
    const std::string directory =
        local ? GetSmsInBucketDirectory()
              : GetQDirectory(settings.separateUserQueues ? std::string_view(r.context.account) : std::string_view(),
                              bucket, schedule);
    const uint32_t reference = segments ? NextUniqueID() : 0;
    for (size_t n = 1; n <= parts && StopRequested.load() == 0; ++n) {
      const QueuedShortMessage& m = r.b.messages[n - 1];
      PendingFile file = segments ? CreateSARRequestFile(directory, recipient, reference, static_cast<unsigned>(parts),
                                                         static_cast<unsigned>(n), extension)
                                  : CreateQueueFile(directory, extension);
      if (!file.valid()) continue;  // skipped, as a file that cannot be created is
      if (logged && !r.context.account.empty()) {
        AccountingMessage a = Describe(r, recipient, m);
        a.messageId = GetFileNamePart(file.path());
        std::string route;
        SMSAccountingCallback(a, &route);
        // A route from the callback is cut to fit the record field. It then stays in use for this
        // file and every later one of the request.
        if (!route.empty()) callbackRoute = route.substr(0, sizeof(SMSMessageRecord::SMSCRoute) - 1);
      }
      const std::string route = callbackRoute.empty() ? p.route : callbackRoute;
      // A file that fails to publish is skipped and not logged.
      if (!files.Publish(file, FileLines(r, m, recipient, route), gauge)) continue;
      const std::string name = GetFileNamePart(file.path());
      if (logged) {
        WriteSMSWebLog(r.context.clientAddress, r.context.account, name, r.b.webLogKind);
        if (!r.context.account.empty())
          WriteUserSMSLog(r.context.account, "SMSSubmit", recipient, r.context.clientAddress, name,
                          r.b.accountLogKind, m.binary, r.b.pid, r.b.dcs, m.udhHex,
                          r.b.logData ? std::string_view(m.data) : std::string_view(), r.p.sender);
      }
      // One line is added per published file.
      r.context.submitInfo.push_back("MessageID=" + name + ", Recipient=" + recipient);
    }
  }
}

}  // namespace

void QueueShortMessageBatch(WebRequestContext& context, SubmitParameters& parameters, const ShortMessageBatch& batch) {
  const Batch r{context, parameters, batch};
  // This is the exact negation of logged in WriteFiles: local submissions are neither charged nor
  // logged.
  const bool local = parameters.localRouting || !parameters.localUser.empty();
  // The count is recipients times parts, capped at UINT32_MAX. For example, 3 recipients and 4
  // parts reserve 12.
  const uint32_t count = static_cast<uint32_t>(
      std::min<size_t>(parameters.recipients.size() * batch.messages.size(), UINT32_MAX));
  // Messages for a local user are charged to no account.
  SubmissionFiles files(local ? std::string() : context.account);
  auto preAuth = [&](std::string* text) {
    // The first message is described with no recipient, then its binary, UDH and content fields
    // are replaced by the batch's pre-authorisation values.
    AccountingMessage a = Describe(r, {}, batch.messages.empty() ? QueuedShortMessage{} : batch.messages.front());
    a.binary = batch.preAuthBinary;
    a.udh = batch.preAuthUDH;
    a.content = batch.preAuthData;
    const uint32_t refused = SMSAccountingPreAuthList(a, parameters.recipients, count, text);
    // A refusal that comes without text gets the default refusal text.
    if (refused != 0 && text->empty()) *text = kAccountingDefaultRefusal;
    return refused;
  };
  std::string refusal;
  // When the reservation fails, the refusal is answered and no file is written.
  if (!files.Reserve(count, preAuth, refusal)) {
    SendReservationRefused(context, refusal);
    return;
  }
  WriteFiles(r, files);
  // Counters and the inbound wake follow only a successful finish.
  if (!FinishSubmission(context, files)) return;
  // Only files actually written are counted.
  AddStatisticsCounter(parameters.localRouting ? kCounterSMSReceived : kCounterSMSSubmit, files.written());
  // Wakes inbound processing for the new local messages.
  if (parameters.localRouting) InboundWakeEvents[0].Signal();
}
