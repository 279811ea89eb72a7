// Benchmark of one SMPP link of the built gateway draining its queue into a
// sink that answers every PDU at once, beside the machine's file floor for
// the same number of files measured in the same run: list, open, read, close
// and delete, one thread. Prints, for each queue size and window, the medians
// of the floor, of the least link (below: what the steps of every submission
// cost on this machine, and its ratio to the floor), the link's drain rate,
// its ratio to the floor (taken run by run), the
// time from bind to the first submit_sm and the gateway's CPU time per
// message (all its threads, first message to last: the part of the ratio a
// loaded machine does not move). Each run's floor is the mean of one
// measured just before it and one just after. Built and run by
// bench/smpp_link.sh.
// With "receipts" as the sixth argument it prints instead, for each size and
// window, a transceiver link's drain rate without receipts and with a receipt
// (deliver_sm) from the sink for every message, runs taken in turn, the
// ratio of the two and the gateway's CPU time per message in each.
//
// Usage: smpp_link_bench BIN_DIR "SIZES" "WINDOWS" RUNS [ATTACH] [receipts]
// ATTACH is a command started beside each gateway run and ended (SIGINT) when
// the drain is done, e.g. 'perf record -g -o prof.{run} -p {pid}'.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/pdu_octets.h"
#include "shared/frame/status_area.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string TempFolder(const char* what) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + what + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern + "/";
}

// N queue files of an ordinary text message, as a web submission leaves them:
// durable (it is answered once they are). Files never written back cost
// nothing to empty and delete, and the first sync of a run (a receipt's) would
// otherwise write them all and make every deletion after it dearer.
void MakeQueue(const std::string& folder, size_t n) {
  std::filesystem::create_directories(folder);
  for (size_t i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "QB%08zX.req", i);
    char body[256];
    int len = std::snprintf(body, sizeof body,
                            "[SMS]\r\nSubmittedBy=HTTP 127.0.0.1\r\nPhoneNumber=44770%07zu\r\nSender=Bench\r\n"
                            "Data=Bench message %zu of an ordinary length\r\nBinary=0\r\n",
                            i, i);
    int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || ::write(fd, body, static_cast<size_t>(len)) != len) {
      std::perror("queue file");
      std::exit(1);
    }
    ::close(fd);
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0 || ::syncfs(dir) != 0) {
    std::perror("syncfs");
    std::exit(1);
  }
  ::close(dir);
}

bool IsReq(const char* name) {
  size_t n = std::strlen(name);
  return n > 4 && strcasecmp(name + n - 4, ".req") == 0;
}

// The floor: the file work of a drain and nothing else. Files per second.
double FloorRate(size_t n) {
  std::string data = TempFolder("smpp-link-floor");
  std::string q = data + "Q/";
  MakeQueue(q, n);
  auto start = Clock::now();
  size_t done = 0;
  char buffer[4096];
  DIR* d = ::opendir(q.c_str());
  while (struct dirent* e = ::readdir(d)) {
    if (!IsReq(e->d_name)) continue;
    std::string path = q + e->d_name;
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) continue;
    if (::read(fd, buffer, sizeof buffer) > 0) ++done;
    ::close(fd);
    ::unlink(path.c_str());
  }
  ::closedir(d);
  double rate = done / Seconds(Clock::now() - start);
  std::filesystem::remove_all(data);
  return rate;
}

// ---- The sink ----------------------------------------------------------------------------

// Answers bind, submit_sm, data_sm, enquire_link and unbind at once; notes
// when the first bind, the first submission and the expected last one came.
// With receipts on, each answer to a submission is followed by a delivery
// receipt for it; the answers to those are read and dropped.
class Sink {
 public:
  Sink() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::perror("sink");
      std::exit(1);
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~Sink() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : sessions_) t.join();
    ::close(listenFd_);
  }
  int port() const { return port_; }

  // The next run: n submissions expected from the process pid, whose CPU
  // time is read at the first and at the last.
  void Expect(size_t n, pid_t pid, bool receipts = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    receipts_ = receipts;
    expected_ = n;
    count_ = 0;
    pid_ = pid;
    bound_ = first_ = last_ = Clock::time_point();
    cpuFirst_ = cpuLast_ = 0;
  }
  // Waits until the expected number of submissions was answered.
  bool WaitAll(Clock::duration limit, size_t& count) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool all = done_.wait_for(lock, limit, [this] { return count_ >= expected_; });
    count = count_;
    return all;
  }
  Clock::time_point bound() const { return bound_; }
  Clock::time_point first() const { return first_; }
  Clock::time_point last() const { return last_; }
  // CPU seconds the process spent from the first submission to the last.
  double cpuSeconds() const { return (cpuLast_ - cpuFirst_) / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      sessions_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> in, out;
    uint8_t chunk[65536];
    uint32_t ids = 0;
    uint32_t ownSequence = 0;
    bool receipts = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      receipts = receipts_;
    }
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      in.insert(in.end(), chunk, chunk + n);
      size_t pos = 0, submits = 0;
      bool bind = false, unbind = false;
      while (in.size() - pos >= 16) {
        uint32_t length = Load32(&in[pos]);
        if (length < 16 || in.size() - pos < length) break;
        uint32_t command = Load32(&in[pos + 4]);
        uint32_t sequence = Load32(&in[pos + 12]);
        pos += length;
        if (command & 0x80000000u) continue;  // answers to our own requests: none are sent
        std::string body;
        bool nulBody = false;
        if (command == 0x04 || command == 0x103) {
          body = "sink" + std::to_string(++ids);
          nulBody = true;
          ++submits;
        } else if (command == 0x01 || command == 0x02 || command == 0x09) {
          body = "sink";
          nulBody = true;
          bind = true;
        } else if (command == 0x06) {
          unbind = true;
        }
        size_t at = out.size();
        size_t respLength = 16 + (nulBody ? body.size() + 1 : 0);
        out.resize(at + respLength);
        Store32(&out[at], static_cast<uint32_t>(respLength));
        Store32(&out[at + 4], command == 0x15 || command == 0x06 || nulBody ? command | 0x80000000u : 0x80000000u);
        Store32(&out[at + 8], command == 0x15 || command == 0x06 || nulBody ? 0 : 3);
        Store32(&out[at + 12], sequence);
        if (nulBody) std::memcpy(&out[at + 16], body.c_str(), body.size() + 1);
        if (receipts && (command == 0x04 || command == 0x103)) AppendReceipt(out, ++ownSequence, body);
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(pos));
      if (!out.empty() && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
      out.clear();
      if (bind || submits) Note(bind, submits);
      if (unbind) break;
    }
    ::close(fd);
  }

  // A deliver_sm carrying the receipt of the message the sink named id.
  static void AppendReceipt(std::vector<uint8_t>& out, uint32_t sequence, const std::string& id) {
    const std::string text = "id:" + id + " sub:001 dlvr:001 submit date:2612130102 done date:2612130102 stat:DELIVRD err:000 text:";
    std::string b;
    b += '\0';                                     // service_type
    b += std::string("\1\1", 2) + "447700000000";  // source: the recipient
    b += std::string("\0\5\0", 3) + "Bench";       // ... destination: the sender
    b += std::string("\0\4\0\0\0\0\0\0\0\0", 10);  // esm_class 4: a receipt
    b += static_cast<char>(text.size());
    b += text;
    size_t at = out.size();
    out.resize(at + 16 + b.size());
    Store32(&out[at], static_cast<uint32_t>(16 + b.size()));
    Store32(&out[at + 4], 0x05);
    Store32(&out[at + 8], 0);
    Store32(&out[at + 12], sequence);
    std::memcpy(&out[at + 16], b.data(), b.size());
  }

  void Note(bool bind, size_t submits) {
    auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (bind && bound_ == Clock::time_point()) bound_ = now;
    if (submits && first_ == Clock::time_point()) {
      first_ = now;
      cpuFirst_ = CpuTicks(pid_);
    }
    size_t before = count_;
    count_ += submits;
    if (before < expected_ && count_ >= expected_) {
      last_ = now;
      cpuLast_ = CpuTicks(pid_);
      done_.notify_all();
    }
  }

  // User and system clock ticks of a process, all its threads.
  static long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // field 3 is the state
      if (i == 14) utime = std::atoll(field.c_str());
      if (i == 15) {
        stime = std::atoll(field.c_str());
        break;
      }
    }
    return utime + stime;
  }

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::mutex mutex_;
  std::condition_variable done_;
  size_t expected_ = 0, count_ = 0;
  bool receipts_ = false;
  Clock::time_point bound_, first_, last_;
  pid_t pid_ = 0;
  long long cpuFirst_ = 0, cpuLast_ = 0;
};

// ---- The least a link can do ----------------------------------------------------------------

// The file floor plus the steps every submission of the link takes and no
// more, in C against the same sink: claim (open without following links,
// lock, look at the descriptor, check the name still leads to it), read,
// build a submit_sm, the console trace lines, send, read the answer, the
// outbound log line, empty, delete, close. One at a time for window 0; for a
// window, the sending thread also takes the answers as they come (before each
// send, and waiting while `window` are outstanding) and a completion thread
// writes the outcomes.
// What the machine allows the link's own design, so the link's ratio can be
// read against it.
class LeastLink {
 public:
  LeastLink(int port, const std::string& folder) : folder_(folder) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("least link connect");
      std::exit(1);
    }
    console_ = ::open((folder + "console.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    log_ = ::open((folder + "SMSOUT.LOG").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<uint8_t> bind = Pdu(0x02, 1, std::string("bench\0secret\0\0", 14) + std::string("\x34\0\0\0", 4));
    SendAll(bind);
    uint8_t answer[64];
    ReadAnswer(answer, sizeof answer);
  }
  ~LeastLink() {
    ::close(fd_);
    ::close(console_);
    ::close(log_);
  }

  // Drains every queue file of folder; the count sent.
  size_t Drain(unsigned window) {
    std::string q = folder_ + "Q/";
    DIR* d = ::opendir(q.c_str());
    std::thread outcomes;
    if (window > 0) outcomes = std::thread([this] { Outcomes(); });
    size_t sent = 0;
    uint32_t sequence = 1;
    while (struct dirent* e = ::readdir(d)) {
      if (!IsReq(e->d_name)) continue;
      Held m;
      m.path = q + e->d_name;
      m.fd = Claim(m.path);
      if (m.fd < 0) continue;
      char text[4096];
      ssize_t got = ::pread(m.fd, text, sizeof text, 0);
      if (got <= 0) {
        ::close(m.fd);
        continue;
      }
      std::vector<uint8_t> pdu = Pdu(0x04, ++sequence, SubmitBody(std::string_view(text, static_cast<size_t>(got))));
      Trace("ThreadProcessModem", "Processing " + std::string(e->d_name) + "...");
      if (window == 0) {
        SendAll(pdu);
        uint8_t answer[256];
        ReadAnswer(answer, sizeof answer);
        Outcome(m);
      } else {
        // The link's own thread takes the answers that came before it sends
        // (and waits for one while the window is full); their outcomes go to
        // the other thread.
        TakeAnswers(false);
        while (sent_.size() >= window) TakeAnswers(true);
        sent_.push_back(std::move(m));
        SendAll(pdu);
      }
      ++sent;
    }
    ::closedir(d);
    if (window > 0) {
      while (!sent_.empty()) TakeAnswers(true);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
      }
      more_.notify_one();
      outcomes.join();
    }
    return sent;
  }

 private:
  struct Held {
    int fd = -1;
    std::string path;
  };

  static std::vector<uint8_t> Pdu(uint32_t command, uint32_t sequence, const std::string& body) {
    std::vector<uint8_t> p(16 + body.size());
    Store32(&p[0], static_cast<uint32_t>(p.size()));
    Store32(&p[4], command);
    Store32(&p[8], 0);
    Store32(&p[12], sequence);
    std::memcpy(p.data() + 16, body.data(), body.size());
    return p;
  }

  static std::string Value(std::string_view text, std::string_view key) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    at += key.size();
    size_t end = text.find("\r\n", at);
    return std::string(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  }

  static std::string SubmitBody(std::string_view text) {
    std::string to = Value(text, "PhoneNumber="), from = Value(text, "Sender="), data = Value(text, "Data=");
    std::string b;
    b += '\0';                           // service_type
    b += std::string("\5\0", 2) + from;  // source ton, npi, address
    b += std::string("\0\1\1", 3) + to;  // ... dest ton, npi, address
    b += std::string("\0\0\0\0\0\0\0\1\0\0", 10);
    b += static_cast<char>(data.size());
    b += data;
    return b;
  }

  int Claim(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {}, now {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::lstat(path.c_str(), &now) != 0 || now.st_ino != opened.st_ino) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void Trace(const char* tag, const std::string& text) {
    std::string line = std::string(tag) + ": " + text + "\n";
    (void)!::write(console_, line.data(), line.size());
  }

  void Outcome(Held& m) {
    std::string line = "2026-12-13 01:02:03," + m.path + ",HTTP 127.0.0.1,447700000000,OK -- SMPP - 127.0.0.1\r\n";
    (void)!::write(log_, line.data(), line.size());
    (void)!::ftruncate(m.fd, 0);
    ::unlink(m.path.c_str());
    ::close(m.fd);
  }

  void SendAll(const std::vector<uint8_t>& p) {
    if (::send(fd_, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) {
      std::perror("least link send");
      std::exit(1);
    }
  }

  // One whole answer: its length first, then the rest.
  void ReadAnswer(uint8_t* into, size_t size) {
    if (::recv(fd_, into, 4, MSG_WAITALL) != 4) std::exit(1);
    uint32_t length = Load32(into);
    if (length < 16 || length > size || ::recv(fd_, into + 4, length - 4, MSG_WAITALL) != length - 4) std::exit(1);
  }

  // Every answer that has come, in one read (waiting for one when asked),
  // each completing the oldest submission (the sink answers in order).
  void TakeAnswers(bool wait) {
    uint8_t chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, wait ? 0 : MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      std::perror("least link answers");
      std::exit(1);
    }
    if (n < 0) return;
    in_.insert(in_.end(), chunk, chunk + n);
    size_t pos = 0;
    std::vector<Held> done;
    while (in_.size() - pos >= 16 && in_.size() - pos >= Load32(&in_[pos])) {
      pos += Load32(&in_[pos]);
      Held m = std::move(sent_.front());
      sent_.pop_front();
      Trace("CheckSmppSubmitAsyncQ", "Mark submit as complete");
      Trace("CheckSmppSubmitAsyncQ", m.path);
      done.push_back(std::move(m));
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(pos));
    if (done.empty()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Held& m : done) done_.push_back(std::move(m));
    }
    more_.notify_one();
  }

  // The completion thread: the outcome of each answered submission.
  void Outcomes() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      more_.wait(lock, [this] { return ended_ || !done_.empty(); });
      if (done_.empty()) return;
      Held m = std::move(done_.front());
      done_.pop_front();
      lock.unlock();
      Trace("SMPPSubmitAsyncCheck", m.path);
      Outcome(m);
      lock.lock();
    }
  }

  std::string folder_;
  int fd_ = -1, console_ = -1, log_ = -1;
  std::vector<uint8_t> in_;   // answer octets not yet whole
  std::deque<Held> sent_;     // awaiting their answers (the link's thread only)
  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<Held> done_;     // answered, for the completion thread
  bool ended_ = false;
};

// Files per second of the least link for n files and a window.
double LeastRate(Sink& sink, size_t n, unsigned window) {
  std::string data = TempFolder("smpp-link-least");
  MakeQueue(data + "Q/", n);
  sink.Expect(n, ::getpid());
  double rate = 0;
  {
    LeastLink link(sink.port(), data);
    auto start = Clock::now();
    size_t sent = link.Drain(window);
    rate = sent / Seconds(Clock::now() - start);
  }
  std::filesystem::remove_all(data);
  return rate;
}

// ---- The gateway -------------------------------------------------------------------------

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& data, const std::string& output) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TARSK_DATA", data.c_str(), 1);
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// A new file in memory (/dev/shm) for a gateway's console output; in
// /tmp where there is no /dev/shm.
std::string ConsoleFile() {
  std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                        "/smpp-link-bench-console-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    std::perror("mkstemp");
    std::exit(1);
  }
  ::close(fd);
  return pattern;
}

// Asks a process to end; kills it when it has not ended within the limit.
bool Stop(pid_t pid, int signal, int seconds) {
  ::kill(pid, signal);
  for (int i = 0; i < seconds * 20; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    ::usleep(50 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

struct Run {
  bool finished = false;
  size_t count = 0;
  double rate = 0;        // submissions per second, first to last
  double bindToFirst = 0; // seconds
  double cpuPerMessage = 0;  // the gateway's CPU seconds (all threads), first to last
};

// The link of a run: a transmitter, or a transceiver (with or without
// receipts from the sink).
enum class LinkKind { Transmitter, Transceiver, TransceiverReceipts };

Run DrainRun(Sink& sink, const std::string& bin, size_t n, unsigned window, const std::string& attach,
             LinkKind kind = LinkKind::Transmitter) {
  std::string data = TempFolder("smpp-link-bench");
  MakeQueue(data + "Q/", n);
  std::string link = "SMPP - 127.0.0.1:" + std::to_string(sink.port());
  // BENCH_SMPP_NODELAY=Yes turns Nagle's algorithm off on the link (SMPPNoDelay).
  const char* noDelay = std::getenv("BENCH_SMPP_NODELAY");
  std::ofstream(data + "TARSK.INI") << "[TARSK]\r\nWebPort=" << FreePort() << "\r\n"
                                    << (noDelay ? "SMPPNoDelay=" + std::string(noDelay) + "\r\n" : std::string())
                                    << "Modem1=" << link << "\r\n[" << link
                                    << "]\r\nWindowSize=" << window << "\r\n"
                                    << (kind == LinkKind::Transmitter ? "" : "Receive=Yes\r\nReceiveSingleConnection=Yes\r\n");
  // The console goes where a service's would, off the disk the syncs flush: in
  // a file there every thread's trace line could wait under stderr's lock for
  // a write-back of its page, a cost of the bench, not of the gateway.
  const std::string console = ConsoleFile();
  pid_t gateway = Spawn({bin + "/Tarsks"}, data, console);
  // Before it can bind: it first sets up and lists its queue.
  sink.Expect(n, gateway, kind == LinkKind::TransceiverReceipts);
  pid_t attached = -1;
  if (!attach.empty()) {
    // A profiler or tracer attached to the gateway from its start: "{pid}"
    // becomes the gateway's process id, "{run}" <files>.<window> (with
    // ".receipts" or ".plain" on a transceiver).
    std::vector<std::string> args;
    std::istringstream words(attach);
    for (std::string a; words >> a;) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"{pid}", std::to_string(gateway)},
                                {"{run}", std::to_string(n) + "." + std::to_string(window) +
                                              (kind == LinkKind::TransceiverReceipts ? ".receipts"
                                               : kind == LinkKind::Transceiver       ? ".plain"
                                                                                     : "")}}) {
        for (size_t at; (at = a.find(key)) != std::string::npos;) a.replace(at, key.size(), value);
      }
      args.push_back(a);
    }
    attached = Spawn(args, data, data + "attached.txt");
  }
  Run run;
  // Generous: the slowest window before this work drained some 500 a second,
  // a transceiver with receipts some 50 a second on a loaded machine.
  const size_t slowest = kind == LinkKind::TransceiverReceipts ? 25 : 250;
  run.finished = sink.WaitAll(std::chrono::seconds(60 + n / slowest), run.count);
  if (attached > 0) Stop(attached, SIGINT, 60);
  if (run.finished) {
    run.rate = (n - 1) / std::max(Seconds(sink.last() - sink.first()), 1e-6);
    run.bindToFirst = Seconds(sink.first() - sink.bound());
    run.cpuPerMessage = sink.cpuSeconds() / static_cast<double>(n - 1);
  } else {
    std::ifstream out(console);
    std::stringstream text;
    text << out.rdbuf();
    std::string s = text.str();
    std::fprintf(stderr, "gateway output (last lines):\n%s\n", s.substr(s.size() > 2000 ? s.size() - 2000 : 0).c_str());
  }
  if (!Stop(gateway, SIGTERM, 60)) {
    // Killed: its status area would outlive it.
    ::shm_unlink(StatusArea::ObjectName(kGatewayStatusAreaName, data).c_str());
  }
  std::filesystem::remove_all(data);
  ::unlink(console.c_str());
  return run;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::vector<long> Numbers(const char* text) {
  std::vector<long> v;
  std::istringstream in(text);
  for (long x; in >> x;) v.push_back(x);
  return v;
}

// Without and with receipts, run after run in turn on one transceiver link.
void ReceiptFigures(Sink& sink, const std::string& bin, const std::vector<long>& sizes, const std::vector<long>& windows,
                    int runs, const std::string& attach) {
  std::printf("Transceiver link drain, without and with a receipt for every message; medians of %d runs\n", runs);
  std::printf("%8s %6s %16s %16s %8s %15s %18s\n", "files", "window", "msg/s no receipt", "msg/s receipts", "ratio",
              "ratio min-max", "CPU/msg no/with");
  std::fflush(stdout);
  for (long n : sizes) {
    for (long w : windows) {
      std::vector<double> without, with, ratios, cpuWithout, cpuWith;
      for (int r = 0; r < runs; ++r) {
        Run plain = DrainRun(sink, bin, static_cast<size_t>(n), static_cast<unsigned>(w), attach, LinkKind::Transceiver);
        Run receipts =
            DrainRun(sink, bin, static_cast<size_t>(n), static_cast<unsigned>(w), attach, LinkKind::TransceiverReceipts);
        if (!plain.finished || !receipts.finished) {
          std::printf("%8ld %6ld  did not finish: %zu and %zu of %ld submissions\n", n, w, plain.count, receipts.count, n);
          continue;
        }
        without.push_back(plain.rate);
        with.push_back(receipts.rate);
        ratios.push_back(receipts.rate / plain.rate);
        cpuWithout.push_back(plain.cpuPerMessage * 1e6);
        cpuWith.push_back(receipts.cpuPerMessage * 1e6);
      }
      if (ratios.empty()) continue;
      char spread[32];
      std::snprintf(spread, sizeof spread, "%.2f-%.2f", *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
      std::printf("%8ld %6ld %16.0f %16.0f %8.2f %15s %8.0f/%.0f us\n", n, w, Median(without), Median(with),
                  Median(ratios), spread, Median(cpuWithout), Median(cpuWith));
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s BIN_DIR SIZES WINDOWS RUNS [ATTACH]\n", argv[0]);
    return 2;
  }
  std::string bin = argv[1];
  std::vector<long> sizes = Numbers(argv[2]);
  std::vector<long> windows = Numbers(argv[3]);
  int runs = std::max(1, std::atoi(argv[4]));
  std::string attach = argc > 5 ? argv[5] : "";
  ::signal(SIGPIPE, SIG_IGN);
  Sink sink;
  if (argc > 6 && std::string(argv[6]) == "receipts") {
    ReceiptFigures(sink, bin, sizes, windows, runs, attach);
    return 0;
  }

  std::printf("SMPP link drain into a sink that answers at once; medians of %d runs, each beside its own floor\n", runs);
  std::printf("%8s %6s %10s %10s %7s %12s %8s %15s %14s %13s\n", "files", "window", "floor/s", "least/s", "least",
              "link msg/s", "ratio", "ratio min-max", "bind->first", "CPU/msg");
  std::fflush(stdout);
  for (long n : sizes) {
    for (long w : windows) {
      std::vector<double> floors, leasts, leastRatios, rates, ratios, firsts, cpus;
      for (int r = 0; r < runs; ++r) {
        // The floor moves with the machine's load: measured on both sides of the run.
        double floorBefore = FloorRate(static_cast<size_t>(n));
        double least = LeastRate(sink, static_cast<size_t>(n), static_cast<unsigned>(w));
        Run run = DrainRun(sink, bin, static_cast<size_t>(n), static_cast<unsigned>(w), attach);
        double floor = (floorBefore + FloorRate(static_cast<size_t>(n))) / 2;
        if (!run.finished) {
          std::printf("%8ld %6ld  did not finish: %zu of %ld submissions\n", n, w, run.count, n);
          continue;
        }
        floors.push_back(floor);
        leasts.push_back(least);
        leastRatios.push_back(least / floor);
        rates.push_back(run.rate);
        ratios.push_back(run.rate / floor);
        firsts.push_back(run.bindToFirst * 1000);
        cpus.push_back(run.cpuPerMessage * 1e6);
      }
      if (ratios.empty()) continue;
      char spread[32];
      std::snprintf(spread, sizeof spread, "%.2f-%.2f", *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
      std::printf("%8ld %6ld %10.0f %10.0f %7.2f %12.0f %8.2f %15s %11.0f ms %10.0f us\n", n, w, Median(floors),
                  Median(leasts), Median(leastRatios), Median(rates), Median(ratios), spread, Median(firsts),
                  Median(cpus));
      std::fflush(stdout);
    }
  }
  return 0;
}
