// The delivery engine as a process of its own, run through its driver
// program as the centre's handlers and route workers will call it: two
// drivers against one daily limit, and a driver killed with SIGKILL at
// random moments, after which every message it acknowledged is whole on
// disk (tshark reads a sample of the stored messages, Python's email the
// mails) and nothing it left half done is visible.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/hex.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"

namespace {

namespace fs = std::filesystem;

std::string DriverPath() {
  const char* bin = std::getenv("TARSK_BIN");
  return std::string(bin != nullptr ? bin : "bin") + "/tests/centre_delivery_driver";
}

pid_t StartDriver(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {DriverPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);  // the engine's trace
    test_support::ExecArgv(argv);
  }
  return pid;
}

std::vector<uint32_t> Logged(const std::string& log) {
  std::vector<uint32_t> out;
  std::istringstream in(ReadFileText(log));
  for (std::string line; std::getline(in, line);)
    if (line.size() == 8) out.push_back(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
  return out;
}

std::string IdText(uint32_t number) {
  char id[16];
  std::snprintf(id, sizeof id, "%08X", number);
  return id;
}

// The driver's text part for a message number (see delivery_driver.cpp).
std::string Body(uint32_t number, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) out += static_cast<char>('a' + (number + i) % 26);
  return out;
}

// Kills the driver with SIGKILL at a random moment (up to maxDelayMs) once
// its first call returned (the start is slow under the sanitizers).
void KillOnceUnderWay(pid_t pid, const std::string& log, unsigned maxDelayMs) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFileText(log).empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(std::random_device{}() % maxDelayMs));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(test_support::WaitChild(pid, std::chrono::seconds(20)), SIGKILL);
}

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() {
    data_.PavoIni("PAVO", "Nokia3510Compatible", "No");  // one binary message a notification
  }
  std::string Store() { return data_.path() + "PAVODATA/20261214/10/"; }
  QueueDataFolder data_;
};

TEST_F(DriverTest, TwoDriversNeverPassTheSubmittersDailyLimit) {
  data_.PavoIni("PAVO", "DefaultMsgLimitPerDay", "30");
  const std::string log = data_.path() + "delivered.log";
  const pid_t a = StartDriver({"messages=25", "threads=2", "first=0x1000", "log=" + log});
  const pid_t b = StartDriver({"messages=25", "threads=2", "first=0x2000", "log=" + log});
  EXPECT_EQ(test_support::WaitChild(a, std::chrono::seconds(120)), 0);
  EXPECT_EQ(test_support::WaitChild(b, std::chrono::seconds(120)), 0);
  EXPECT_EQ(Logged(log).size(), 30u);
}

TEST_F(DriverTest, AKilledDriverLeavesEveryAcknowledgedMessageWholeAndNothingHalfDone) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  constexpr size_t kSize = 1000;
  std::map<std::string, std::string> earlier;  // stored messages of earlier rounds and their contents
  for (uint32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string log = data_.path() + "round" + std::to_string(round) + ".log";
    const pid_t pid = StartDriver({"messages=10000", "threads=4", "first=" + std::to_string(round << 20),
                                   "log=" + log});
    KillOnceUnderWay(pid, log, 2500);
    const std::vector<uint32_t> logged = Logged(log);
    EXPECT_FALSE(logged.empty());

    // Every visible stored message is whole: its header first, its own body last.
    std::set<std::string> stored;
    for (const auto& e : fs::directory_iterator(Store())) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() != ".MMS") continue;
      stored.insert(name.substr(0, 8));
      const std::string text = ReadFileText(e.path().string());
      const uint32_t number = static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16));
      ASSERT_GT(text.size(), kSize) << name;
      EXPECT_EQ(text.substr(0, 2), "\x8C\x84") << name;
      EXPECT_EQ(text.substr(text.size() - kSize), Body(number, kSize)) << name;
    }
    // Every visible request loads as the gateway loads it; the links name their messages.
    std::string links;
    for (const auto& e : fs::recursive_directory_iterator(data_.path() + "Q")) {
      if (e.path().extension() != ".req") continue;
      SMSMessageRecord r{};
      const int fd = ::open(e.path().c_str(), O_RDONLY);
      ASSERT_EQ(LoadSMSMessage(fd, r), LoadOutcome::Message) << e.path();
      ::close(fd);
      links += std::string(r.Data) + "\n";
    }
    for (uint32_t number : logged) {
      const std::string id = IdText(number);
      ASSERT_TRUE(stored.contains(id)) << id;
      const std::string status = ReadFileText(Store() + id + ".INI");
      EXPECT_NE(status.find("[Recipient Status]"), std::string::npos) << id;
      EXPECT_NE(status.find("=Pending"), std::string::npos) << id;
      EXPECT_NE(links.find(UpperHex(std::string_view("10/" + id + ".MMS?id="))), std::string::npos) << id;
    }
    // A sample read by tshark: the transaction id and the body of the source.
    std::vector<std::vector<uint8_t>> sample;
    for (size_t i = 0; i < logged.size() && i < 3; ++i) {
      const std::string text = ReadFileText(Store() + IdText(logged[i]) + ".MMS");
      sample.emplace_back(text.begin(), text.end());
    }
    const auto packets = mms_tshark::Decode(sample, data_.path());
    ASSERT_EQ(packets.size(), sample.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      const mms_tshark::Field* tid = mms_tshark::Find(packets[i], "mmse.transaction_id");
      ASSERT_NE(tid, nullptr);
      EXPECT_EQ(tid->show, IdText(logged[i]));
    }
    // What earlier rounds stored stays as it was.
    for (const auto& [path, text] : earlier) EXPECT_EQ(ReadFileText(path), text) << path;
    for (const std::string& id : stored)
      if (!earlier.contains(Store() + id + ".MMS")) earlier[Store() + id + ".MMS"] = ReadFileText(Store() + id + ".MMS");
  }
}

// Mail recipients the same way: every acknowledged message's mail is in the
// spool, and every mail there is whole (Python's email reads its closing
// boundary and both envelope recipients).
TEST_F(DriverTest, AKilledDriverDeliveringMailLeavesOnlyWholeMails) {
  const std::string log = data_.path() + "mail.log";
  const pid_t pid = StartDriver({"messages=10000", "threads=4", "kind=email", "recipients=2", "log=" + log});
  KillOnceUnderWay(pid, log, 2000);
  const std::vector<uint32_t> logged = Logged(log);
  ASSERT_FALSE(logged.empty());
  // One line a mail: its envelope recipients, then whether its multipart body is whole.
  const std::string read = RunCommand(
      "python3 -c 'import email,glob,sys\n"
      "for f in sorted(glob.glob(sys.argv[1] + \"*.RFC\")):\n"
      "  m = email.message_from_binary_file(open(f, \"rb\"))\n"
      "  whole = m.is_multipart() and not m.defects and all(not p.defects for p in m.walk())\n"
      "  print(\",\".join(m.get_all(\"X-PAVOSMTP-RCPT-TO\") or []), whole)\n' '" +
      data_.path() + "PAVOOUT/'");
  for (uint32_t number : logged) {
    const std::string id = IdText(number);
    EXPECT_NE(read.find("r0." + id + "@example.com,r1." + id + "@example.com True"), std::string::npos) << id;
  }
  EXPECT_EQ(read.find("False"), std::string::npos) << read;
}


// Retrievals marked in a loop, two at once for each message, killed at a
// random moment: every status file is whole, no message has two reports,
// every report's message is "Delivered", and a message both of whose marks
// returned has its report (Python's email reads each report's Message-ID).
TEST_F(DriverTest, AKilledDriverMarkingRetrievalsReportsEachMessageAtMostOnce) {
  TARSK_NEED_PEERS(peers::kPython3);
  data_.PavoIni("PAVO", "DomainName", "mmsc.example");
  constexpr uint32_t kMessages = 3000, kFirst = 0x5000;
  fs::create_directories(Store());
  for (uint32_t n = kFirst; n < kFirst + kMessages; ++n)
    WriteFileText(Store() + IdText(n) + ".INI",
                  "[Message]\r\nSender=+4930111\r\nSubject=S\r\nDeliveryNotification=Yes\r\n"
                  "OriginalMessageID=orig-" + IdText(n) + "\r\n[Recipient Status]\r\n+4477001=Pending\r\n");
  const std::string log = data_.path() + "marks.log";
  const pid_t pid = StartDriver({"kind=mark", "messages=" + std::to_string(kMessages), "threads=4",
                                 "first=" + std::to_string(kFirst), "log=" + log});
  KillOnceUnderWay(pid, log, 1500);
  const std::vector<uint32_t> logged = Logged(log);
  ASSERT_FALSE(logged.empty());

  const std::string ids = RunCommand(
      "python3 -c 'import email,glob,sys\n"
      "for f in sorted(glob.glob(sys.argv[1] + \"*.RFC\")):\n"
      "  m = email.message_from_binary_file(open(f, \"rb\"))\n"
      "  print(m[\"X-Mms-Message-ID\"])\n' '" +
      data_.path() + "PAVOIN/'");
  std::map<std::string, int> reports;
  std::istringstream in(ids);
  for (std::string line; std::getline(in, line);) ++reports[line];
  for (const auto& [id, count] : reports) {
    EXPECT_EQ(count, 1) << id;
    ASSERT_EQ(id.size(), 2 + 5 + 8u) << id;  // "orig-" and the number in quotes
    const std::string status = ReadFileText(Store() + id.substr(6, 8) + ".INI");
    EXPECT_NE(status.find("+4477001=Delivered"), std::string::npos) << id;
  }
  // A message logged twice had both calls return, the one that marked it among them.
  std::map<uint32_t, int> returned;
  for (uint32_t n : logged) ++returned[n];
  for (const auto& [n, count] : returned)
    if (count == 2) {
      EXPECT_TRUE(reports.contains("\"orig-" + IdText(n) + "\"")) << IdText(n);
    }
  // Every status file whole: its message section and one state.
  for (uint32_t n = kFirst; n < kFirst + kMessages; ++n) {
    const std::string status = ReadFileText(Store() + IdText(n) + ".INI");
    ASSERT_NE(status.find("OriginalMessageID=orig-" + IdText(n)), std::string::npos) << IdText(n);
    EXPECT_EQ(CountOf(status, "+4477001="), 1u) << IdText(n);
  }
}

}  // namespace
