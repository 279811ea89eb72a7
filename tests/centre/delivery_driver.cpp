// A small program around the centre's core that delivers messages through
// DeliverMMSMessage as the centre's handlers will: the tests run it as a
// process of its own (two at once against one quota, killed mid-run) and the
// benchmark times it. Settings come from the program data folder (TARSK_DATA).
//
// delivery_driver messages=N threads=T recipients=R kind=phone|email|wapp|smsp
//                 size=BODY first=NUMBER log=PATH submitter=S
// Each message whose call returned 1 is appended to the log as "%08X" and a
// line end, after the call returned. Prints "delivered=%u refused=%u" at the end.
// kind=mark marks retrievals instead: each message 20261214/10/<number> by
// recipient +4477001, twice, by any two threads at once; each mark is logged
// after its call returned. The status files are the caller's.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/delivery_engine.h"
#include "centre/core/retrieval_marks.h"
#include "codec/wsp_numbers.h"
#include "outside/dorvane/dorvane.h"
#include "shared/settings/pavo_settings.h"

namespace {

std::map<std::string, std::string> Arguments(int argc, char** argv) {
  std::map<std::string, std::string> out = {{"messages", "1"}, {"threads", "1"}, {"recipients", "1"},
                                            {"kind", "phone"}, {"size", "1000"},  {"first", "1"},
                                            {"log", ""},       {"submitter", "+4930111"}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    if (eq == std::string::npos || !out.contains(a.substr(0, eq))) {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      std::exit(2);
    }
    out[a.substr(0, eq)] = a.substr(eq + 1);
  }
  return out;
}

// An m-send-req: its number as Transaction-ID, a subject, multipart/related
// with one text part of the given size.
std::vector<uint8_t> SendReq(uint32_t number, size_t size) {
  char id[16];
  std::snprintf(id, sizeof id, "%08X", number);
  std::vector<uint8_t> b = {0x8C, 0x80, 0x98};
  b.insert(b.end(), id, id + 8);
  b.insert(b.end(), {0x00, 0x8D, 0x92, 0x89, 0x01, 0x81, 0x96});
  const std::string subject = std::string("Driver ") + id;
  b.insert(b.end(), subject.begin(), subject.end());
  b.insert(b.end(), {0x00, 0x84, 0xB3, 0x01, 0x01});
  // Part: headers length 1 (text/plain), data length as uintvar.
  std::vector<uint8_t> length;
  EncodeUintvar(static_cast<uint32_t>(size), length);
  b.insert(b.end(), length.begin(), length.end());
  b.push_back(0x83);
  for (size_t i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>('a' + (number + i) % 26));
  return b;
}

std::vector<std::string> Recipients(const std::string& kind, unsigned count, uint32_t number) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < count; ++i) {
    char address[64];
    if (kind == "email") {
      std::snprintf(address, sizeof address, "TO: r%u.%08X@example.com", i, number);
    } else {
      const char* type = kind == "wapp" ? "WAPP" : kind == "smsp" ? "SMSP" : "PLMN";
      std::snprintf(address, sizeof address, "TO: +4477%07u/TYPE=%s", (number * 10 + i) % 10000000, type);
    }
    out.emplace_back(address);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::string> a = Arguments(argc, argv);
  const uint32_t messages = static_cast<uint32_t>(std::stoul(a.at("messages")));
  const unsigned threads = std::max(1u, static_cast<unsigned>(std::stoul(a.at("threads"))));
  const unsigned recipients = static_cast<unsigned>(std::stoul(a.at("recipients")));
  const size_t size = std::stoul(a.at("size"));
  const uint32_t first = static_cast<uint32_t>(std::stoul(a.at("first"), nullptr, 0));
  const std::string& kind = a.at("kind");
  const std::string& submitter = a.at("submitter");

  CentreSettings& s = CentreStartSettings();
  LoadCentreSettings(s);
  const CentrePorts ports = ChooseCentrePorts(pavo::WebPort(), pavo::WebPortSSL(), false);
  s.webPort = ports.web;
  s.sslPort = ports.ssl;

  const int log = a.at("log").empty() ? -1 : ::open(a.at("log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::atomic<uint32_t> next{0}, delivered{0}, refused{0};
  auto work = [&] {
    for (uint32_t i = next++; i < messages; i = next++) {
      const uint32_t number = first + i;
      char path[32];
      std::snprintf(path, sizeof path, "20261214/10/%08X", number);
      std::vector<std::string> list = Recipients(kind, recipients, number);
      const std::vector<uint8_t> pdu = SendReq(number, size);
      std::string error;
      const int result = DeliverMMSMessage(list, static_cast<int32_t>(list.size()), submitter, submitter, "Driver",
                                           "127.0.0.1", "MMS user driver", number, path, path, 0, 0, pdu.data(),
                                           pdu.size(), {}, &error, "", "");
      if (result != 1) {
        ++refused;
        continue;
      }
      ++delivered;
      if (log >= 0) {
        char line[16];
        const int n = std::snprintf(line, sizeof line, "%08X\n", number);
        if (::write(log, line, static_cast<size_t>(n)) != n) std::perror("log");
      }
    }
  };
  auto mark = [&] {
    for (uint32_t i = next++; i < 2 * messages; i = next++) {
      const uint32_t number = first + i / 2;
      char path[32];
      std::snprintf(path, sizeof path, "20261214/10/%08X", number);
      MarkMessageRetrieved(path, "+4477001", nullptr, {});
      ++delivered;
      if (log >= 0) {
        char line[16];
        const int n = std::snprintf(line, sizeof line, "%08X\n", number);
        if (::write(log, line, static_cast<size_t>(n)) != n) std::perror("log");
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    if (kind == "mark") {
      pool.emplace_back(mark);
    } else {
      pool.emplace_back(work);
    }
  }
  for (std::thread& t : pool) t.join();
  if (log >= 0) ::close(log);
  std::printf("delivered=%u refused=%u\n", delivered.load(), refused.load());
  return 0;
}
