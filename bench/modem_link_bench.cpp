// Benchmark of the GSM modem link: BuildSMSSubmitPDU calls per second; the
// fake modem's own ceiling (AT+CMGS exchanges per second of a minimal client
// on its terminal); and the queue drain of the built gateway through the fake
// answering at once (DelayAfterSend 0) in PDU and text mode, as messages per
// second. Built and run by bench/modem_link.sh.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gateway/links/sms_submit_pdu.h"
#include "outside/dorvane/dorvane.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string TempFolder(const char* use) {
  // mkdtemp fills in the XXXXXX of the pattern's own buffer, so on success the created folder's
  // path is returned with a trailing slash, ready for appending file names; on failure the result
  // is an empty string.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("tarsk-bench-") + use + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data()) ? pattern + "/" : "";
}

// Starts argv with TARSK_DATA set to data. Its stdin comes from a pipe. Its stdout goes to a pipe
// when stdoutFd is given, otherwise to the output file. Its stderr is appended to output. Returns
// the child's pid, or -1 when a pipe cannot be made.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& data, int* stdinFd, int* stdoutFd,
            const std::string& output) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TARSK_DATA", data.c_str(), 1);
    ::dup2(in[0], 0);
    if (stdoutFd) {
      ::dup2(out[1], 1);
    } else {
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
    }
    // Opened with O_APPEND, so when stdout was truncated into the same file just above, both
    // streams add to it rather than overwrite each other.
    int err = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(err, 2);
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // When the caller does not want the write end, closing it gives the child end of file on stdin.
  if (stdinFd) *stdinFd = in[1]; else ::close(in[1]);
  if (stdoutFd) *stdoutFd = out[0]; else ::close(out[0]);
  return pid;
}

// Asks for a clean exit first. It polls every 50 ms up to 600 times (30 s) before forcing SIGKILL,
// and the final blocking waitpid reaps the child in either case.
void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 600; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(50 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The fake modem on a pseudo-terminal, answering at once.
struct Fake {
  pid_t pid = -1;
  int input = -1;
  std::string pty;
  // The fake announces its pseudo-terminal in its first stdout line. Only that line is read, and
  // the value after the 8-character key `"pty": "` is taken up to the next quote. For example,
  // `{"pty": "/dev/pts/7"}` gives /dev/pts/7. Returns false when the key is absent.
  bool Start(const std::string& source, const std::string& folder) {
    std::ofstream(folder + "fake.json") << "{}";
    int out = -1;
    pid = Spawn({"python3", source + "/tests/modem/fake_modem.py", "--config", folder + "fake.json", "--log",
                 folder + "fake.log"},
                folder, &input, &out, folder + "fake.txt");
    std::string ready;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') ready += c;
    ::close(out);
    size_t p = ready.find("\"pty\": \"");
    if (p == std::string::npos) return false;
    pty = ready.substr(p + 8, ready.find('"', p + 8) - p - 8);
    return true;
  }
  // The fake's stdin is closed before it is stopped.
  ~Fake() {
    if (input >= 0) ::close(input);
    if (pid > 0) Stop(pid);
  }
};

// Reads until text ends with one of the endings (or 5 s pass).
bool ReadUntil(int fd, std::string& text, std::initializer_list<const char*> endings) {
  // Endings are checked before each poll, so text that already holds one returns at once. The 100
  // ms poll lets the 5 s deadline be rechecked. Text is only appended to, so callers clear it
  // between exchanges.
  auto end = Clock::now() + std::chrono::seconds(5);
  char buf[4096];
  while (Clock::now() < end) {
    for (const char* e : endings) {
      if (text.find(e) != std::string::npos) return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  }
  return false;
}

double FakeCeiling(const std::string& source, size_t count) {
  std::string folder = TempFolder("fake");
  double rate = 0;
  {
    Fake fake;
    if (!fake.Start(source, folder)) return 0;
    int fd = ::open(fake.pty.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string reply;
    (void)!::write(fd, "ATE0\r", 5);
    ReadUntil(fd, reply, {"OK\r\n"});
    const std::string pdu = "00010005812143F500000BC8329BFD06DDDF723619\x1A";
    auto start = Clock::now();
    size_t done = 0;
    for (; done < count; ++done) {
      reply.clear();
      // Each exchange sends the command, waits for the "> " prompt, then sends the PDU ended by
      // Ctrl-Z and waits for OK. The loop breaks on a short write or a 5 s timeout.
      if (::write(fd, "AT+CMGS=19\r", 11) != 11 || !ReadUntil(fd, reply, {"> "})) break;
      reply.clear();
      if (::write(fd, pdu.data(), pdu.size()) != static_cast<ssize_t>(pdu.size()) || !ReadUntil(fd, reply, {"OK\r\n"})) break;
    }
    // Only completed exchanges are counted, so an early break lowers the rate rather than failing.
    rate = done / Seconds(Clock::now() - start);
    ::close(fd);
  }
  std::filesystem::remove_all(folder);
  return rate;
}

size_t QueueCount(const std::string& q) {
  size_t n = 0;
  // Only .req entries count, so other files in the queue folder do not hold the drain open.
  for (auto& e : std::filesystem::directory_iterator(q)) n += e.path().extension() == ".req" ? 1 : 0;
  return n;
}

double Drain(const std::string& source, const std::string& bin, size_t count, bool textMode) {
  std::string folder = TempFolder("modem");
  double rate = 0;
  {
    Fake fake;
    if (!fake.Start(source, folder)) return 0;
    std::ofstream(folder + "TARSK.INI") << "[TARSK]\r\nWebPort=0\r\nModem1=COM5:\r\n[SerialPorts]\r\nCOM5="
                                        << fake.pty << "\r\n[COM5:]\r\nDelayAfterSend=0\r\nModemTextMode="
                                        << (textMode ? "Yes" : "No") << "\r\n";
    // The gateway's data folder is the same one, so it reads the TARSK.INI written just above.
    pid_t gateway = Spawn({bin + "/Tarsks"}, folder, nullptr, nullptr, folder + "gateway.txt");
    // Ready once the link set the message format: the queue is filled then.
    auto until = Clock::now() + std::chrono::seconds(60);
    bool ready = false;
    while (!ready && Clock::now() < until) {
      std::ifstream log(folder + "fake.log");
      std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      // Both commands must appear in the fake's log before the messages are moved into the queue.
      ready = all.find("AT+CMGF=") != std::string::npos && all.find("AT+CMEE=1") != std::string::npos;
      if (!ready) ::usleep(50 * 1000);
    }
    std::string q = folder + "Q/";
    std::filesystem::create_directories(q);
    std::string staging = folder + "staging/";
    std::filesystem::create_directories(staging);
    for (size_t i = 0; i < count; ++i) {
      char name[32];
      // The message number becomes 8 hex digits; for example, i = 26 gives QM0000001A.req.
      std::snprintf(name, sizeof name, "QM%08zX.req", i);
      std::ofstream(staging + name) << "[SMS]\r\nPhoneNumber=+4477009" << (10000 + i) << "\r\nData=bench message "
                                    << i << "\r\n";
    }
    auto start = Clock::now();
    // Files are written in staging and then renamed into Q, so the gateway never sees a
    // half-written request and the whole batch appears at once when the clock starts.
    for (auto& e : std::filesystem::directory_iterator(staging)) {
      std::filesystem::rename(e.path(), q + e.path().filename().string());
    }
    // The deadline grows with the count; for example, 1000 messages allow 260 s.
    until = Clock::now() + std::chrono::seconds(60 + count / 5);
    while (ready && QueueCount(q) > 0 && Clock::now() < until) ::usleep(20 * 1000);
    // A rate is reported only when the queue fully drained; otherwise it stays 0.
    if (ready && QueueCount(q) == 0) rate = count / Seconds(Clock::now() - start);
    Stop(gateway);
  }
  std::filesystem::remove_all(folder);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SOURCE BIN_DIR MESSAGES\n", argv[0]);
    return 2;
  }
  std::string source = argv[1], bin = argv[2];
  // A count of zero, a negative count or a non-numeric count becomes 1.
  size_t count = static_cast<size_t>(std::max(1, std::atoi(argv[3])));
  ::signal(SIGPIPE, SIG_IGN);

  // BuildSMSSubmitPDU gets a data folder of its own holding a settings file with only the section
  // header.
  std::string data = TempFolder("pdu");
  ::setenv("TARSK_DATA", data.c_str(), 1);
  std::ofstream(data + "TARSK.INI") << "[TARSK]\r\n";
  SubmitPduFields f;
  f.recipient = "+447700900123";
  f.data = "A benchmark text of some length, as a person would write it.";
  f.validity = "2d";
  SubmitPdu pdu;
  std::string error;
  const size_t builds = 200000;
  auto start = Clock::now();
  // The result is ignored, so the 200000 calls measure only building the PDU.
  for (size_t i = 0; i < builds; ++i) (void)BuildSMSSubmitPDU(f, pdu, error);
  std::printf("%-52s %10.0f /s\n", "BuildSMSSubmitPDU (60 GSM characters, validity)", builds / Seconds(Clock::now() - start));
  std::filesystem::remove_all(data);

  std::printf("%-52s %10.0f /s\n", "fake modem ceiling (AT+CMGS exchanges, raw client)", FakeCeiling(source, count));
  std::printf("%-52s %10.1f msg/s\n", "gateway drain through the fake, PDU mode", Drain(source, bin, count, false));
  std::printf("%-52s %10.1f msg/s\n", "gateway drain through the fake, text mode", Drain(source, bin, count, true));
  return 0;
}
