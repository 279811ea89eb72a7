// Pacing of sends: the minimum-interval waits of the link threads and the
// per-account pacing records shared by every session of one account (SMPP
// server and intake, web interface). One process-wide list of records.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The frame's steady milliseconds as an unsigned 32-bit count that wraps;
// differences are taken in unsigned 32-bit arithmetic, so a wrap is harmless.
// Tests move it with the frame's ClockForTests.
uint32_t GetSystemTickCount();

// Sleeps 1 ms at a time while fewer than intervalMs have passed since
// lastTick, StopRequested is clear and fewer than 2 x intervalMs sleeps were
// made (so a stop is seen at once and no call waits without end). Returns
// the tick count at the end. No wait at all when intervalMs is 0.
uint32_t WaitSendInterval(uint32_t intervalMs, uint32_t lastTick);
// 0 when intervalMs is not 0 and fewer than intervalMs have passed since
// lastTick; otherwise lastTick becomes the current tick and 1 is returned.
int CheckSendInterval(uint32_t intervalMs, uint32_t& lastTick);

// Names of pacing records are cut at this many characters.
constexpr size_t kAccountThrottleNameChars = 50;
// The record used for web submissions made without an account.
inline constexpr const char* kSystemThrottleName = "**system**";

// One account's pacing state. Records are never freed while the process
// runs, so a session may keep the address it got. The name, users and the
// list link are guarded by the list's lock; the other fields belong to the
// account's sessions and are atomic so that they may touch them freely.
struct AccountThrottle {
  std::string name;                          // compared without regard to case
  std::atomic<uint32_t> lastSendTick{0};     // GetSystemTickCount of the last send
  std::atomic<uint32_t> intervalMs{0};       // 0 = no pacing
  uint32_t users = 0;                        // sessions holding the record
  // Numbers the account's submissions (SMPP intake; the web frame's message
  // number): the value before each increase picks the submission's
  // overflow bucket. Use NextSubmissionNumber.
  std::atomic<uint32_t> submissionCounter{0};
  std::atomic<uint32_t> deliveredCounter{0}; // messages delivered to the account's SMPP sessions

  uint32_t NextSubmissionNumber() { return submissionCounter.fetch_add(1); }
};

// Looks the record up without counting a user; nullptr when there is none.
AccountThrottle* FindAccountThrottle(std::string_view account);
// Finds the record or makes it (at the head of the list, all fields 0),
// then counts one more user. nullptr only when memory runs out.
AccountThrottle* AcquireAccountThrottle(std::string_view account);
// One user less (never below 0); the record stays in the list.
void ReleaseAccountThrottle(AccountThrottle* record);
// The number of users as counted under the list's lock.
uint32_t AccountThrottleUsers(const AccountThrottle* record);
