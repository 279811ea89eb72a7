// Statistics counters kept in memory and written back to their day-counter
// files. Used by the gateway's threads (and the centre with its own kinds).
#include "shared/queue/counter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

#include "shared/frame/system_time.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"

namespace {

// Days before the first of each month in a 365-day year. CounterSlot adds one after February in
// years divisible by 4. Example: December 31 gives 30 + 334 = 364, or 365 in such a year, which is
// the last of the 366 slots.
constexpr unsigned kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Flush closes a link's file once its counts are written and it has gone unused for longer than
// this. AddLink reopens the file and rereads it on the next count.
constexpr time_t kLinkIdleSeconds = 300;

using Block = std::array<uint32_t, kCounterSlots>;

// Encodes the whole block and writes all 1464 bytes at offset 0, so the file is rewritten in place
// at full length every time. A false result tells callers either to keep the block marked changed
// or to report it lost.
[[nodiscard]] bool WriteBlock(int fd, const Block& block) {
  std::array<unsigned char, kCounterFileBytes> bytes;
  EncodeCounterBlock(block, bytes);
  return WriteAllAt(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0);
}

// Counts that could not be written when their file was let go.
void ReportLostBlock(const std::string& path) {
  // The reason is read from errno, so nothing that sets errno may run between the failed write and
  // this call.
  WriteDebugLogF("CounterSet", "Error:  counts of %s could not be written (%s)", path.c_str(), std::strerror(errno));
}

// Opens a counter file for reading and writing. A new file is put in place
// whole, 1464 zero bytes, so that no reader (and no crash) ever finds one
// shorter than its layout.
UniqueFd OpenCounterFile(const std::string& path) {
  // An existing file is opened first. Only a missing file (ENOENT) leads on to creating one; any
  // other failure returns the empty descriptor with its errno.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd || errno != ENOENT) return fd;
  const std::string zeros(kCounterFileBytes, '\0');
  // Any failure other than EEXIST returns the still-empty descriptor.
  if (!PublishNewFile(path, zeros) && errno != EEXIST) return fd;  // EEXIST: another writer made it first
  // The same open serves both the file just published and one another writer published first. The
  // file is never created through this descriptor.
  fd.reset(open(path.c_str(), O_RDWR | O_CLOEXEC));
  return fd;
}

// Reads the counters of an open file; a short file is reset to zeros. False
// when the zeros could not be written: the block is then still to be written.
[[nodiscard]] bool ReadOrResetBlock(int fd, Block& block, bool resetShort) {
  std::array<unsigned char, kCounterFileBytes> bytes{};
  ssize_t got = 0;
  // pread may return fewer bytes than asked, so it loops. EINTR is retried, and an error or end of
  // file stops the loop with the bytes read so far.
  while (got < static_cast<ssize_t>(bytes.size())) {
    ssize_t n = pread(fd, bytes.data() + got, bytes.size() - static_cast<size_t>(got), got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  // With resetShort (kinds), a file shorter than 1464 bytes is zeroed in memory, rewritten whole
  // and synced; this includes one that could not be read. Without it (links), the short contents
  // are decoded, missing counters read as zero, and this function returns true.
  if (got < static_cast<ssize_t>(bytes.size()) && resetShort) {
    block.fill(0);
    return WriteBlock(fd, block) && fsync(fd) == 0;
  }
  // Only the bytes actually read are passed on; DecodeCounterBlock reads every slot beyond them as
  // zero.
  DecodeCounterBlock(std::span<const unsigned char>(bytes.data(), static_cast<size_t>(got)), block);
  return true;
}

struct LocalDate {
  int year, month, day;
};

// Local time, so counts fall on the local calendar day and year.
LocalDate DateOf(time_t t) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  return {tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday};
}

}  // namespace

// The month is clamped to 1..12 and a day below 1 counts as day 1, so any input lands in a valid
// slot, capped at 365. Example: March 1 gives 0 + 59 = 59, or 60 in a year divisible by 4.
unsigned CounterSlot(int year, int month, int day) {
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  unsigned slot = static_cast<unsigned>(day > 0 ? day - 1 : 0) + kDaysBeforeMonth[month - 1];
  if (year % 4 == 0 && month > 2) ++slot;
  return slot < kCounterSlots ? slot : kCounterSlots - 1;
}

// Uses the same divisible-by-4 rule as CounterSlot, so the two agree on whether slot 365 is used.
unsigned CounterDaysInYear(int year) { return year % 4 == 0 ? 366 : 365; }

// Little-endian: counter i takes bytes 4i to 4i+3, low byte first. For example, 0x01020304 is
// stored as 04 03 02 01.
void EncodeCounterBlock(std::span<const uint32_t, kCounterSlots> counters, std::span<unsigned char, kCounterFileBytes> out) {
  for (size_t i = 0; i < kCounterSlots; ++i) {
    uint32_t v = counters[i];
    out[i * 4] = static_cast<unsigned char>(v);
    out[i * 4 + 1] = static_cast<unsigned char>(v >> 8);
    out[i * 4 + 2] = static_cast<unsigned char>(v >> 16);
    out[i * 4 + 3] = static_cast<unsigned char>(v >> 24);
  }
}

// Each byte beyond the span counts as zero. A counter cut partway keeps only the low bytes that
// are present.
void DecodeCounterBlock(std::span<const unsigned char> bytes, std::span<uint32_t, kCounterSlots> counters) {
  for (size_t i = 0; i < kCounterSlots; ++i) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b) {
      size_t at = i * 4 + b;
      if (at < bytes.size()) v |= static_cast<uint32_t>(bytes[at]) << (8 * b);
    }
    counters[i] = v;
  }
}

// Only these three characters change, so "a:b" and "a/b" map to the same file name.
std::string CounterFileNamePart(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == ':' || c == '/' || c == '\\') c = '-';
  return s;
}

// The same form as CounterSet::LinkPath with an empty prefix.
std::string GetLinkCounterFileName(std::string_view link, int year) {
  return GetPrivateDataDirectory() + CounterFileNamePart(link) + "-" + std::to_string(year) + ".CTR";
}

// Built once on first call. A kind's number is its index here, so this order must match
// StatisticsCounterKind.
const std::vector<CounterKindInfo>& GatewayCounterKinds() {
  static const std::vector<CounterKindInfo> kinds = {
      {"SMSSUBMIT", false}, {"SMSSENT", false},  {"SMSRECEIVED", false},
      {"SMSFAILED", false}, {"SMSRETRY", false}, {"MMSIN-MODEM", false},
      {"SMSQSIZE", true},   {"SMSINQSIZE", true}, {"SMSRCPTQSIZE", true},
  };
  return kinds;
}

// Index order must match PavoCounterKind.
const std::vector<CounterKindInfo>& PavoCounterKinds() {
  static const std::vector<CounterKindInfo> kinds = {
      {"MMSIN-USER", false},  {"MMSIN-VASP", false},  {"MMSOUT-PAVO", false},
      {"MMSOUT-VASP", false}, {"MMSOUT-SMTP", false}, {"MMSRETRIEVED", false},
  };
  return kinds;
}

// ---- CounterSet --------------------------------------------------------------------------------

struct CounterSet::Impl {
  // One Kind per entry of infos, kept behind unique_ptr because a mutex cannot be moved.
  struct Kind {
    std::mutex lock;  // guards everything below
    UniqueFd fd;
    // True while the block holds counts not yet written to fd.
    bool changed = false;
    Block block{};
  };
  // One Link per file path seen by AddLink. An entry outlives its closed descriptor, keeping its
  // block.
  struct Link {
    std::string path;
    UniqueFd fd;
    // Wall-clock seconds of the last count, compared with kLinkIdleSeconds in Flush.
    time_t lastUse = 0;
    bool changed = false;
    Block block{};
  };

  std::vector<CounterKindInfo> infos;
  std::string linkPrefix;

  std::mutex directoryLock;  // guards directory
  std::string directory;

  std::vector<std::unique_ptr<Kind>> kinds;

  std::mutex yearLock;  // taken only to switch openYear
  // Atomic so that Change can compare it without yearLock. It starts at 0, so the first Change
  // always runs the switch.
  std::atomic<int> openYear{0};

  std::mutex linkLock;  // guards links
  // New paths go in at the front and lookups scan from there. Entries are never removed.
  std::list<Link> links;  // newest first

  // Falls back to the private data directory until Init sets one. It returns a copy, so callers do
  // not keep the lock.
  std::string Directory() {
    std::lock_guard<std::mutex> hold(directoryLock);
    if (directory.empty()) directory = GetPrivateDataDirectory();
    return directory;
  }

  std::string KindPath(int kind, int year) {
    const CounterKindInfo& s = infos[static_cast<size_t>(kind)];
    std::string path = Directory() + "STATS/" + s.name;
    // The year is ignored for gauges; Init passes 0.
    if (!s.gauge) path += "-" + std::to_string(year);
    return path + ".CTR";
  }

  // Double-checked: the unlocked load skips yearLock on the common path, and the second check
  // stops two racing threads from both switching. Each open kind's pending counts go to the old
  // year's file and its descriptor is closed, so that EnsureOpen later opens the new year's file.
  // Gauges are reopened too.
  void SwitchYearIfNeeded(int year) {
    if (openYear.load() == year) return;
    std::lock_guard<std::mutex> hold(yearLock);
    if (openYear.load() == year) return;
    for (size_t i = 0; i < kinds.size(); ++i) {
      Kind* k = kinds[i].get();
      std::lock_guard<std::mutex> kindHold(k->lock);
      if (!k->fd) continue;
      if (k->changed && !WriteBlock(k->fd.get(), k->block)) ReportLostBlock(KindPath(static_cast<int>(i), openYear));
      k->fd.reset();
      k->changed = false;
    }
    openYear = year;
  }

  // Called with the kind's lock held.
  bool EnsureOpen(int kind, Kind& k, int year) {
    if (k.fd) return true;
    std::string path = KindPath(kind, year);
    // Made on every open. A failure here is ignored, and a directory that really is missing then
    // shows as the open failing.
    mkdir((Directory() + "STATS").c_str(), 0777);
    k.fd = OpenCounterFile(path);
    if (!k.fd) return false;
    // If the reset zeros could not be written, the block is marked changed so that the next Flush
    // writes it.
    k.changed = !ReadOrResetBlock(k.fd.get(), k.block, true);
    return true;
  }

  // Out-of-range kinds are ignored. Subtraction stops at zero (v = 3, n = 5 gives 0), while
  // addition wraps as unsigned arithmetic.
  void Change(int kind, uint32_t n, bool add) {
    if (kind < 0 || static_cast<size_t>(kind) >= kinds.size()) return;
    LocalDate d = DateOf(WallClockSeconds());
    // Called before the kind's lock is taken. SwitchYearIfNeeded takes yearLock and then each kind
    // lock, so holding a kind lock here would invert that order.
    SwitchYearIfNeeded(d.year);
    Kind& k = *kinds[static_cast<size_t>(kind)];
    std::lock_guard<std::mutex> hold(k.lock);
    // The count is dropped when the file cannot be opened.
    if (!EnsureOpen(kind, k, d.year)) return;
    unsigned slot = infos[static_cast<size_t>(kind)].gauge ? 0 : CounterSlot(d.year, d.month, d.day);
    uint32_t& v = k.block[slot];
    v = add ? v + n : v - (n < v ? n : v);
    k.changed = true;
  }
};

CounterSet::CounterSet(std::vector<CounterKindInfo> kinds, std::string linkPrefix) : impl_(std::make_unique<Impl>()) {
  impl_->infos = std::move(kinds);
  impl_->linkPrefix = std::move(linkPrefix);
  for (size_t i = 0; i < impl_->infos.size(); ++i) impl_->kinds.push_back(std::make_unique<Impl::Kind>());
}

// Pending counts are written back on destruction.
CounterSet::~CounterSet() { Close(); }


std::string CounterSet::KindPath(int kind, int year) const { return impl_->KindPath(kind, year); }

std::string CounterSet::LinkPath(std::string_view link, int year) const {
  return impl_->Directory() + impl_->linkPrefix + CounterFileNamePart(link) + "-" + std::to_string(year) + ".CTR";
}

void CounterSet::Init(const std::string& directory) {
  // Pending counts reach the old directory's files before the directory changes.
  Close();
  {
    std::lock_guard<std::mutex> hold(impl_->directoryLock);
    impl_->directory = directory;
  }
  mkdir((directory + "STATS").c_str(), 0777);
  for (size_t i = 0; i < impl_->infos.size(); ++i) {
    // Gauge files are deleted and memory zeroed, so gauges restart at 0 until they are recounted.
    if (impl_->infos[i].gauge) unlink(KindPath(static_cast<int>(i), 0).c_str());
    std::lock_guard<std::mutex> hold(impl_->kinds[i]->lock);
    impl_->kinds[i]->block.fill(0);
    impl_->kinds[i]->changed = false;
  }
  // Forces the next Change through SwitchYearIfNeeded once.
  impl_->openYear = 0;
}

void CounterSet::Add(int kind, uint32_t n) { impl_->Change(kind, n, true); }
void CounterSet::Subtract(int kind, uint32_t n) { impl_->Change(kind, n, false); }

// Reads memory only and never opens the file. It returns 0 for an out-of-range kind or a gauge not
// yet counted.
uint32_t CounterSet::Gauge(int kind) {
  if (kind < 0 || static_cast<size_t>(kind) >= impl_->kinds.size()) return 0;
  Impl::Kind& k = *impl_->kinds[static_cast<size_t>(kind)];
  std::lock_guard<std::mutex> hold(k.lock);
  return k.block[0];
}

void CounterSet::AddLink(std::string_view link, uint32_t n) {
  LocalDate d = DateOf(WallClockSeconds());
  std::string path = LinkPath(link, d.year);
  std::lock_guard<std::mutex> hold(impl_->linkLock);
  auto it = impl_->links.begin();
  while (it != impl_->links.end() && it->path != path) ++it;
  if (it == impl_->links.end()) {
    impl_->links.emplace_front();
    it = impl_->links.begin();
    it->path = path;
  }
  // Reopened after an idle close. Counts still in block are kept and are overwritten by the file's
  // current contents.
  if (!it->fd) {
    it->fd = OpenCounterFile(path);
    if (!it->fd) return;  // not counted: nothing to keep it in
    // With resetShort false, ReadOrResetBlock always returns true, so this clears changed.
    it->changed = !ReadOrResetBlock(it->fd.get(), it->block, false);
  }
  it->block[CounterSlot(d.year, d.month, d.day)] += n;
  it->changed = true;
  it->lastUse = WallClockSeconds();
}

// Writes kinds first, then links, holding each lock only for its own entries; nothing is synced
// here.
void CounterSet::Flush() {
  for (auto& k : impl_->kinds) {
    std::lock_guard<std::mutex> hold(k->lock);
    // A block that could not be written stays changed for the next flush.
    if (k->changed && k->fd) k->changed = !WriteBlock(k->fd.get(), k->block);
  }
  std::lock_guard<std::mutex> hold(impl_->linkLock);
  time_t now = WallClockSeconds();
  for (auto& l : impl_->links) {
    if (l.changed && l.fd) l.changed = !WriteBlock(l.fd.get(), l.block);
    // Only an entry with nothing left to write loses its descriptor.
    if (l.fd && !l.changed && now - l.lastUse > kLinkIdleSeconds) l.fd.reset();
  }
}

// A block that fails to write here is reported and dropped (changed cleared), not kept.
void CounterSet::Close() {
  for (size_t i = 0; i < impl_->kinds.size(); ++i) {
    Impl::Kind* k = impl_->kinds[i].get();
    std::lock_guard<std::mutex> hold(k->lock);
    if (k->changed && k->fd && !WriteBlock(k->fd.get(), k->block))
      ReportLostBlock(impl_->KindPath(static_cast<int>(i), impl_->openYear));
    k->changed = false;
    k->fd.reset();
  }
  std::lock_guard<std::mutex> hold(impl_->linkLock);
  for (auto& l : impl_->links) {
    if (l.changed && l.fd && !WriteBlock(l.fd.get(), l.block)) ReportLostBlock(l.path);
    l.changed = false;
    l.fd.reset();
  }
}

// ---- The gateway's counters -------------------------------------------------------------------------

CounterSet& GatewayCounters() {
  // Created on first use and destroyed at exit, when its destructor writes pending counts.
  static CounterSet counters(GatewayCounterKinds(), "");
  return counters;
}

void InitStatisticsCounters() {
  // Init zeroes everything, so the queues can only be recounted after it.
  GatewayCounters().Init(GetPrivateDataDirectory());
  CountQueuedMessages();
}

void AddStatisticsCounter(int kind, uint32_t n) { GatewayCounters().Add(kind, n); }
void SubtractStatisticsCounter(int kind, uint32_t n) { GatewayCounters().Subtract(kind, n); }
void AddLinkCounter(std::string_view link, uint32_t n) { GatewayCounters().AddLink(link, n); }
void FlushStatisticsCounters() { GatewayCounters().Flush(); }
void CloseStatisticsCounters() { GatewayCounters().Close(); }
uint32_t GetStatisticsGauge(int kind) { return GatewayCounters().Gauge(kind); }
