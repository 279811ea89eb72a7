// Statistics counter files: 366 little-endian unsigned 32-bit day counters
// (1464 bytes) per kind and year, per link and year, and the queue gauges.
// Written by the gateway and the multimedia centre (each with its own kinds),
// read by the status pages and the configuration program while they are open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kCounterSlots = 366;
constexpr size_t kCounterFileBytes = kCounterSlots * 4;

// Slot of a date: day of the year minus one, February 29 counted in years
// divisible by 4 (slot 59 is February 29 in those years, March 1 otherwise).
unsigned CounterSlot(int year, int month, int day);
// Number of days in the year by the same rule (366 in years divisible by 4).
unsigned CounterDaysInYear(int year);

// The file layout: bytes <-> counters.
void EncodeCounterBlock(std::span<const uint32_t, kCounterSlots> counters, std::span<unsigned char, kCounterFileBytes> out);
// Missing bytes (a short file) read as zero.
void DecodeCounterBlock(std::span<const unsigned char> bytes, std::span<uint32_t, kCounterSlots> counters);

// Replaces ":", "/" and "\" by "-": link and route names in file names.
std::string CounterFileNamePart(std::string_view name);
// <private data dir><link, ":" "/" "\" as "-">-<year>.CTR
std::string GetLinkCounterFileName(std::string_view link, int year);

// ---- Gateway kinds -------------------------------------------------------------------------
enum StatisticsCounterKind : int {
  kCounterSMSSubmit = 0,    // STATS/SMSSUBMIT-<year>.CTR
  kCounterSMSSent = 1,      // STATS/SMSSENT-<year>.CTR
  kCounterSMSReceived = 2,  // STATS/SMSRECEIVED-<year>.CTR
  kCounterSMSFailed = 3,    // STATS/SMSFAILED-<year>.CTR
  kCounterSMSRetry = 4,     // STATS/SMSRETRY-<year>.CTR
  kCounterMMSInModem = 5,   // STATS/MMSIN-MODEM-<year>.CTR
  kCounterSMSQSize = 6,     // STATS/SMSQSIZE.CTR, gauge: outbound queue files
  kCounterSMSInQSize = 7,   // STATS/SMSINQSIZE.CTR, gauge: inbound messages and receipts
  kCounterSMSRcptQSize = 8, // STATS/SMSRCPTQSIZE.CTR, gauge: receipts awaiting id resolution
};

struct CounterKindInfo {
  std::string name;  // file name stem
  bool gauge;        // one file without a year, slot 0 only
};
const std::vector<CounterKindInfo>& GatewayCounterKinds();

// ---- The centre's kinds ---------------------------------------------------------------------
enum class PavoCounterKind : int {
  kMMSInUser = 0,    // STATS/MMSIN-USER-<year>.CTR: accepted from accounts not "VASP:..."
  kMMSInVASP = 1,    // STATS/MMSIN-VASP-<year>.CTR: accepted from "VASP:..." accounts
  kMMSOutPavo = 2,   // STATS/MMSOUT-PAVO-<year>.CTR: recipients the centre serves itself
  kMMSOutVASP = 3,   // STATS/MMSOUT-VASP-<year>.CTR: sent by the outbound route workers
  kMMSOutSMTP = 4,   // STATS/MMSOUT-SMTP-<year>.CTR: mails sent by the SMTP client
  kMMSRetrieved = 5, // STATS/MMSRETRIEVED-<year>.CTR: retrieved by a phone
};
const std::vector<CounterKindInfo>& PavoCounterKinds();

// ---- One set of counters ---------------------------------------------------------------------
// Counts are kept in memory under a lock per kind and written back by Flush
// (the main loop calls it once a second). Any thread may count. A file is
// made whole (its 1464 bytes at once), so none is ever seen shorter.
class CounterSet {
 public:
  // kinds: the kinds of this program; linkPrefix: put before a link's name in
  // its file name ("" for the gateway's links, "PAVOROUTE--" for the
  // centre's routes).
  CounterSet(std::vector<CounterKindInfo> kinds, std::string linkPrefix);
  ~CounterSet();
  CounterSet(const CounterSet&) = delete;
  CounterSet& operator=(const CounterSet&) = delete;

  // Start: creates <directory>STATS/, deletes the gauge files, forgets all
  // state. directory ends with "/".
  void Init(const std::string& directory);
  void Add(int kind, uint32_t n);
  void Subtract(int kind, uint32_t n);  // never below 0
  uint32_t Gauge(int kind);             // slot 0 as counted in memory
  void AddLink(std::string_view link, uint32_t n);
  void Flush();
  void Close();

  std::string KindPath(int kind, int year) const;
  std::string LinkPath(std::string_view link, int year) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- The gateway's process-wide counters -------------------------------------------------------
// Files under <private data dir>STATS/ with the kinds above.
CounterSet& GatewayCounters();
void InitStatisticsCounters();  // also recounts the queues (CountQueuedMessages)
void AddStatisticsCounter(int kind, uint32_t n);
void SubtractStatisticsCounter(int kind, uint32_t n);
void AddLinkCounter(std::string_view link, uint32_t n);
void FlushStatisticsCounters();
void CloseStatisticsCounters();
uint32_t GetStatisticsGauge(int kind);
