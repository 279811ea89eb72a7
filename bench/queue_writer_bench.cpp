// Benchmark of the queue file's writers without the file system: the text of
// a web submission, of a received message, of an SMPP server submission and
// of a whole record (FormatSMSMessage), built N times each, and beside them
// the floor: the same bytes appended to a string by hand. Built by
// bench/queue_writer.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/queue/queue_file.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t g_sink = 0;  // keeps the work from being optimised away

// Five rounds of n; the best and the median round, since other work on the
// machine only ever adds time.
template <class Work>
void Time(const char* what, size_t n, Work work) {
  work();  // warm
  std::vector<double> rounds;
  for (int r = 0; r < 5; ++r) {
    const auto start = Clock::now();
    for (size_t i = 0; i < n; ++i) work();
    rounds.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e9 / n);
  }
  std::sort(rounds.begin(), rounds.end());
  std::printf("%-40s %9zu files  best %7.1f ns/file  median %7.1f ns/file\n", what, n, rounds[0], rounds[2]);
}

const std::string kText = "Hello from the queue benchmark, a message of ordinary length.\nSecond line.";

std::string WebSubmission() {
  SMSMessageWriter w;
  w.Add(QueueKey::SubmitUser, "bench");
  w.Add(QueueKey::SubmittedBy, "127.0.0.1");
  w.Add(QueueKey::Sender, "Bench");
  w.AddYes(QueueKey::ReceiptRequested);
  w.Add(QueueKey::Validity, "2d");
  w.Add(QueueKey::BillingInfo, "bill-7");
  w.Add(QueueKey::Data, kText);
  w.Add(QueueKey::PhoneNumber, "+447700900123");
  w.Add(QueueKey::SMSCRoute, "SMPP - A");
  w.AddExtra("Custom", "extra value");
  g_sink += w.text().size();
  return w.text();
}

std::string Received() {
  SMSMessageWriter w(MessageSection::Inbound);
  w.Add(QueueKey::ModemName, "SMPP - A");
  w.Add(QueueKey::Sender, "+447700900123");
  w.Add(QueueKey::PhoneNumber, "5555");
  w.Add(QueueKey::UDH, "0605040B8423F0");
  w.Add(QueueKey::Dcs, "F5");
  w.Add(QueueKey::Data, "0A0B0C0D0E0F");
  w.Add(QueueKey::Binary, "1");
  w.AddFlags(kMsgReceiptRequested, {});
  w.Add(QueueKey::ServiceType, "WAP");
  g_sink += w.text().size();
  return w.text();
}

std::string SmppSubmission() {
  SMSMessageWriter w;
  w.Add(QueueKey::SubmittedBy, "10.0.0.1");
  w.Add(QueueKey::SubmitUser, "bench");
  w.Add(QueueKey::Sender, "447700900001");
  w.Add(QueueKey::PhoneNumber, "447700900002");
  w.Add(QueueKey::Data, kText);
  w.AddHex(QueueKey::Pid, 0);
  w.AddHex(QueueKey::Dcs, 0);
  w.Add(QueueKey::Binary, "0");
  w.AddFlags(kMsgReceiptRequested, {});
  w.Add(QueueKey::Validity, "2d");
  w.Add(QueueKey::SMSCRoute, "SMPP - A");
  g_sink += w.text().size();
  return w.text();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const std::string web = WebSubmission(), received = Received(), smpp = SmppSubmission();
  Time("web submission (writer)", n, [] { WebSubmission(); });
  Time("received message (writer)", n, [] { Received(); });
  Time("SMPP server submission (writer)", n, [] { SmppSubmission(); });

  auto record = std::make_unique<SMSMessageRecord>();
  ParseSMSMessage(smpp, *record);
  std::string formatted;
  Time("record (FormatSMSMessage)", n, [&] {
    std::string out;
    if (FormatSMSMessage(*record, MessageSection::Outbound, out)) g_sink += out.size();
  });

  // The floor: the finished bytes appended line by line, no checks, no escapes.
  Time("floor: the same web lines appended", n, [&] {
    std::string out;
    size_t at = 0;
    while (at < web.size()) {
      const size_t end = web.find('\n', at) + 1;
      out.append(web, at, end - at);
      at = end;
    }
    g_sink += out.size();
  });
  std::printf("(%zu bytes written in all)\n", g_sink);
  return 0;
}
