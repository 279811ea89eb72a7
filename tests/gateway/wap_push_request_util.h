// Drives a web submission kind as the frame does, with a parsed request and
// the common parameters read by ReadSubmitParameters, and lists what the push
// kinds queued, and the account's credit. Used by the push request, text
// submission and multimedia submission tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support/answer_text.h"
#include "gateway/web/submit_parameters.h"
#include "platform/net.h"
#include "gateway/web/web_request.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/send_pacing.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/queue_file.h"
#include "tests/shared/queue_test_util.h"

namespace wap_push_test {

using Kind = void (*)(WebRequestContext&, SubmitParameters&);

struct Answer {
  bool replied = false;  // the frame sends the submission reply
  std::string status;    // else the page sent
  std::string page;
  std::vector<std::string> submitInfo;
};

// A request as the frame hands it over: raw is the request as read (a POST
// with its body), post tells the kind so.
inline Answer SubmitRequest(Kind kind, const std::string& raw, bool post, const std::string& account = "acct",
                            bool browser = false, const std::string& forcedSenders = "") {
  HttpServerRequest request;
  EXPECT_TRUE(request.Parse(raw, "10.0.0.1"));
  WebRequestContext context;
  context.request = &request;
  context.post = post;
  context.clientAddress = "10.0.0.1";
  context.account = account;
  context.browser = browser;
  context.forcedSenders = forcedSenders;
  context.pacing = account.empty() ? nullptr : AcquireAccountThrottle(account);
  SubmitParameters p;
  Answer a;
  if (ReadSubmitParameters(context, p)) {
    kind(context, p);
    a.replied = !context.answered();
    a.submitInfo = context.submitInfo;
  }
  if (context.pacing != nullptr) ReleaseAccountThrottle(context.pacing);
  HttpAnswer answer;
  if (context.TakeAnswer(answer)) {
    a.status = test_support::StatusLineOf(answer);
    a.page = answer.body;
  }
  return a;
}

inline Answer Submit(Kind kind, const std::string& query, const std::string& account = "acct",
                     bool browser = false, const std::string& forcedSenders = "") {
  return SubmitRequest(kind, "GET /?" + query + " HTTP/1.0\r\nHost: x\r\n\r\n", false, account, browser,
                       forcedSenders);
}

// Submissions written into a gateway's data folder before it starts: the
// folder taken, its unique ids and settings fresh, one queue folder for all.
inline void QueueIntoFolder(const std::string& dir) {
  ::setenv("TARSK_DATA", dir.c_str(), 1);
  DorvaneResetForTests();
  ResetUniqueIDForTests();
  TarskStartSettingsForTests() = TarskSettings{};
  TarskStartSettingsForTests().separateUserQueues = false;
}

struct QueuedFile {
  std::string path;
  std::string text;
  SMSMessageRecord record{};
};

// Files of the extension under root, in name order.
inline std::vector<QueuedFile> Files(const std::string& root, const std::string& extension) {
  std::vector<QueuedFile> files;
  std::error_code ec;
  if (!std::filesystem::exists(root)) return files;
  for (auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!e.is_regular_file() || e.path().extension().string() != extension) continue;
    QueuedFile f;
    f.path = e.path().string();
    f.text = ReadFileText(f.path);
    (void)ParseSMSMessage(f.text, f.record);
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const QueuedFile& a, const QueuedFile& b) { return a.path < b.path; });
  return files;
}

// The account's prepaid credit file: set, and read back.
inline void SetCredit(const std::string& account, int32_t balance) {
  CreateUserCredit(account);
  WriteFileText(CreditFileName(account), std::string(reinterpret_cast<const char*>(&balance), 4));
}
inline int32_t Credit(const std::string& account) {
  const std::string bytes = ReadFileText(CreditFileName(account));
  int32_t value = 0;
  if (bytes.size() >= 4) std::memcpy(&value, bytes.data(), 4);
  return value;
}

// The phones over IP: datagrams on 127.0.0.1:2948.
class PushReceiver {
 public:
  PushReceiver() {
    const net::Address local = *net::Address::Numeric("127.0.0.1", 2948);
    opened_ = net::OpenDatagram(AF_INET, &local, true);
  }
  bool ok() const { return static_cast<bool>(opened_); }
  // The next datagram and its sender's port; empty after 10 s.
  std::vector<uint8_t> Next(uint16_t* port = nullptr) {
    std::vector<uint8_t> buffer(65536);
    const net::Datagram d = net::ReceiveDatagram(opened_.fd.get(), std::span<uint8_t>(buffer),
                                                 Deadline::After(std::chrono::seconds(10)));
    if (!d.result.ok()) return {};
    if (port != nullptr) *port = d.from.Port();
    buffer.resize(d.result.done);
    return buffer;
  }

 private:
  net::Opened opened_;
};

}  // namespace wap_push_test
