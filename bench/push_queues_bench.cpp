// The centre's queues against their floors, each row in one run: pushes from
// OUTPPGQ to a PAP sink (the port given; its ab figure is the script's),
// datagrams from IPNOTIFY (reports, then notifications awaiting retrieval)
// against a loop sending the same pushes from the shared 9200 socket and a
// minimal loop over the same entry files, and VASP entries of the hand-off
// against the same files (the entry's two and the message's status file)
// published and flushed by a minimal loop. Prints one line per row.
// Usage: push_queues_bench <count> <sink port> [pap-only]   (TARSK_DATA names the folder)
//        push_queues_bench pap-body <file>   (the body of one push, its Content-Type printed)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "centre/core/message_status.h"
#include "centre/core/pap_push.h"
#include "centre/core/push_queues.h"
#include "centre/core/vasp_handoff.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/http/wap_push_sender.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string PushHex() {
  std::vector<uint8_t> pdu(120, 0x41);
  pdu[0] = 0x8C;
  pdu[1] = 0x82;
  return UpperHex(pdu);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void EmptyFolder(const std::string& dir) {
  for (const auto& f : std::filesystem::directory_iterator(dir)) std::filesystem::remove(f.path());
}

// A minimal loop over the IP notification entries: the folder listed, each
// file read, its datagram sent from the same socket, then the file deleted
// (a report) or rewritten whole with its first attempt (a notification). Its
// descriptors are closed after the timing, as the queue closes the last
// descriptor of a spent file in the background (that close waits for the
// device where freed blocks are discarded). Queues count entries like e
// first; the rate of the loop.
double MinimalEntryLoop(const IPNotifyEntry& e, int count, bool report) {
  for (int i = 0; i < count; ++i)
    if (!QueueIPNotifyFile(e).valid()) return 0;
  const std::string dir = GetIPNotifyDirectory();
  std::vector<int> open;
  const auto start = std::chrono::steady_clock::now();
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return 0;
  int sent = 0;
  while (const dirent* d = ::readdir(folder)) {
    const std::string name = d->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ipn") != 0) continue;
    const std::string path = dir + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    open.push_back(fd);
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text);
    std::optional<IPNotifyEntry> entry = ParseIPNotifyFile(std::string_view(text, got > 0 ? got : 0));
    if (!entry || entry->retryCount != 0) continue;
    (void)SendWAPPushDatagram("127.0.0.1", OctetsFromHex(entry->pushData));
    ++sent;
    if (report) {
      (void)::unlink(path.c_str());
    } else {
      entry->retryCount = 1;
      entry->firstAttemptTime = entry->lastRetryTime = "20240101120000";
      (void)PublishFile(path, FormatIPNotifyFile(*entry));
    }
  }
  ::closedir(folder);
  const double rate = sent / Seconds(start);
  for (int fd : open) ::close(fd);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "pap-body") {
    // The body the queue posts for one push, and its Content-Type, for ab to post the same.
    const std::vector<uint8_t> content = OctetsFromHex(PushHex());
    const std::string boundary = PAPBoundary(1);
    const std::string body =
        PAPBody(boundary, PAPControlDocument(1, "mms.example", "+447700900123", ""), "application/vnd.wap.mms-message",
                "x-wap-application:mms.ua", std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0) return 1;
    for (const auto& [name, value] : PAPHeaderLines(PAPTarget{"127.0.0.1", 80, "pap"}, boundary, "", "", body.size()))
      if (name == "Content-Type") std::printf("%s\n", value.c_str());
    return 0;
  }
  if (argc < 3) return 2;
  const int count = std::atoi(argv[1]);
  const std::string port = argv[2];
  const bool papOnly = argc > 3 && std::string(argv[3]) == "pap-only";
  PavoIniWriteProfileString("WAPPPG", "URL", ("127.0.0.1:" + port + "/pap").c_str());
  PavoIniWriteProfileString("IPNotify", "+447700900123", "127.0.0.1");
  PavoIniWriteProfileString("PAVO", "EnableBulkVASPQ", "No");

  // Pushes through the push proxy queue.
  for (int i = 0; i < count; ++i)
    if (!QueuePPGEntry({"+447700900123", "application/vnd.wap.mms-message", "x-wap-application:mms.ua", PushHex()})
             .valid())
      return 1;
  auto start = std::chrono::steady_clock::now();
  ProcessPPGQueueOnce();
  std::printf("push proxy queue: %8.1f pushes/s\n", count / Seconds(start));
  if (papOnly) return 0;

  // Datagrams: reports (each sent once, its entry deleted) and
  // notifications awaiting retrieval (each sent, its entry rewritten with its
  // first attempt). Each row against a loop sending the same datagrams from
  // memory, and against a minimal loop over the same entry files (read,
  // send, then delete or rewrite the file).
  const std::string store = GetPavoDataDirectory() + "20240101/12/0A1B2C3D.INI";
  if (!CreateDirectoryPath(store) || !PublishFile(store, "[Recipient Status]\r\n+447700900123=Pending\r\n")) return 1;
  for (const bool report : {true, false}) {
    IPNotifyEntry e;
    e.phoneNumber = "+447700900123";
    e.originalRecipient = e.phoneNumber;
    e.pushData = PushHex();
    if (!report) e.messageId = "20240101/12/0A1B2C3D";
    for (int i = 0; i < count; ++i)
      if (!QueueIPNotifyFile(e).valid()) return 1;
    start = std::chrono::steady_clock::now();
    ProcessIPNotifyQueueOnce();
    const double queued = count / Seconds(start);
    const std::vector<uint8_t> pdu = OctetsFromHex(e.pushData);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) (void)SendWAPPushDatagram("127.0.0.1", pdu);
    const double floor = count / Seconds(start);
    EmptyFolder(GetIPNotifyDirectory());
    const double files = MinimalEntryLoop(e, count, report);
    EmptyFolder(GetIPNotifyDirectory());
    std::printf("ip %s: %8.1f datagrams/s  floor %8.1f/s  ratio %.2f (goal 0.8); minimal loop over the files %8.1f/s  ratio %.2f\n",
                report ? "reports      " : "notifications", queued, floor, queued / floor, files, queued / files);
  }

  // VASP entries, each waited for.
  const std::vector<uint8_t> message = {0x8C, 0x80, 0x98, 'T', 0x00, 0x8D, 0x90, 0x89, 0x01, 0x81, 0x84, 0xA3};
  std::vector<std::string> recipients = {"+447700900123/TYPE=VASP:routeA"};
  VASPHandOffRequest r;
  r.recipients = recipients;
  r.pdu = message;
  r.messagePath = "20240101/12/0A1B2C3D";
  r.submitter = "localsystem-bench";
  r.sender = "+4930111";
  r.hostName = "mms.example";
  const std::string profile = FormatVASPProfile(r, recipients);
  const std::vector<uint8_t> built = BuildVASPMessage(r);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i)
    if (!WaitForFlush(HandOffToServiceProviders(r).ticket)) return 1;
  const double entries = count / Seconds(start);
  // The floor: the same files published, one flush wait an entry. A hand-off
  // of an m-send-req also rewrites the message's status file; the floor
  // without it is printed beside.
  const std::string statusFile = MessageStatusFilePath(r.messagePath).value_or("");
  const std::string statusText = FileText(statusFile);
  const std::string dir = GetVASPQRootDirectory() + "floor/";
  (void)CreateDirectoryPath(dir + "x");
  auto floorLoop = [&](bool withStatus, int first) {
    auto begin = std::chrono::steady_clock::now();
    for (int i = first; i < first + count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X", i);
      FlushTicket a = kNothingToFlush, b = kNothingToFlush, c = kNothingToFlush;
      if (!PublishNewFile(dir + name + ".INI", profile, &a) ||
          !PublishNewFile(dir + name + ".MMS",
                          std::string_view(reinterpret_cast<const char*>(built.data()), built.size()), &b) ||
          (withStatus && !PublishFile(statusFile, statusText, &c)) || !WaitForFlush(std::max({a, b, c})))
        return 0.0;
    }
    return count / Seconds(begin);
  };
  const double published = floorLoop(true, 0);
  const double entryFilesOnly = floorLoop(false, count);
  std::printf("vasp entries:     %8.1f entries/s   floor %8.1f/s  ratio %.2f (goal 0.7); floor without the status file %8.1f/s  ratio %.2f\n",
              entries, published, entries / published, entryFilesOnly, entries / entryFilesOnly);
  return 0;
}
