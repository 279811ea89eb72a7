// Prepaid message credit (SMS.CTR, MMS.CTR): checks, debits, reservations
// and refunds under the file's lock, shared by the gateway, the centre and
// the configuration program.
#include "shared/accounts/credit.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <ctime>

#include "platform/unique_fd.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/accounts/quota.h"

namespace {

bool IsLocalSystem(std::string_view account) {
  // An exact, case-insensitive match of 11 characters: "localsystem2" does not match, and a
  // shorter view is never read past its end.
  return account.size() == 11 && strncasecmp(account.data(), kLocalSystemAccount, 11) == 0;
}

// The stored balance: 0 for a short file or a negative value.
int64_t ReadBalance(int fd) {
  std::array<unsigned char, 4> b{};
  size_t got = 0;
  // pread at explicit offsets leaves the file position alone. A read error ends the loop like end
  // of file, so it also gives a balance of 0.
  while (got < b.size()) {
    const ssize_t n = pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < b.size()) return 0;
  // Little-endian: the bytes 0x10 0x27 0x00 0x00 give 10000.
  const auto v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                      static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  return v < 0 ? 0 : v;
}

bool WriteBalance(int fd, int64_t balance) {
  // Clamping to 0..INT32_MAX keeps the stored value non-negative, so a debit past the balance
  // stores 0. Only four bytes are written at offset 0.
  if (balance < 0) balance = 0;
  if (balance > INT32_MAX) balance = INT32_MAX;
  const auto v = static_cast<uint32_t>(balance);
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return WriteFileAtWithRetry(fd, b, sizeof b, 0) == static_cast<long>(sizeof b);
}

bool IsCreditFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The credit file open for reading (shared lock) or for a change (exclusive
// lock); invalid when it is missing or stays busy.
UniqueFd OpenCredit(const CreditFile& credit, bool change) {
  // A missing file fails before any wait, so accounts without credit never wait kCreditFileWaitMs.
  if (!IsCreditFile(credit.path)) return UniqueFd();
  return CreateFileWithRetry(credit.path, change ? O_RDWR : O_RDONLY, 0666, change ? LOCK_EX : LOCK_SH,
                             kCreditFileWaitMs);
}

void Refuse(const CreditFile& credit, std::string* text) {
  // Without a text, no report is made either.
  if (text == nullptr) return;
  *text = credit.refusalText;
  ReportOnceADay(credit.marker, *text, time(nullptr));
}

}  // namespace

std::string CreditFileName(std::string_view account) { return GetUsersDirectory(account) + "SMS.CTR"; }

CreditFile UserCreditFile(std::string_view account) {
  // The marker is the one quota refusals use, so one report a day covers both.
  return CreditFile{CreditFileName(account), "Account " + std::string(account) + ":  credit limit exceeded.",
                    QuotaErrorMarkerName(account)};
}

int HasUserCredit(std::string_view account) { return IsCreditFile(CreditFileName(account)) ? 1 : 0; }

void CreateUserCredit(std::string_view account) {
  // Never truncates: an existing balance stays.
  UniqueFd fd = CreateFileWithRetry(CreditFileName(account), O_RDWR | O_CREAT, 0666, LOCK_SH, kCreditCreateWaitMs);
  if (!fd) WriteDebugLogF("CreateUserCredit", "Cannot create the credit file of %.*s", static_cast<int>(account.size()),
                          account.data());
}

void DeleteUserCredit(std::string_view account) { unlink(CreditFileName(account).c_str()); }

int64_t CheckCredit(const CreditFile& credit, std::string_view account, std::string* text, int32_t amount,
                    bool checkOnly) {
  if (IsLocalSystem(account)) return kCreditLocalSystem;
  // A check-only call takes a shared lock; a debit takes an exclusive lock, so the read and the
  // write form one step.
  UniqueFd fd = OpenCredit(credit, !checkOnly);
  if (!fd) return kCreditNoLimit;
  const int64_t balance = ReadBalance(fd.get());
  // A balance of 10 with an amount of 4 gives 6. An amount of 15 gives -5, and unless checkOnly
  // the stored balance becomes 0.
  const int64_t result = balance - amount;
  if (!checkOnly && !WriteBalance(fd.get(), result)) WriteDebugLog("CheckUserCredit", "Cannot write the credit file");
  // The lock is released before Refuse, so the report's file work happens outside it.
  fd.reset();
  if (balance < amount) Refuse(credit, text);
  return result;
}

int64_t ReserveCredit(const CreditFile& credit, std::string_view account, std::string* text, int32_t amount) {
  if (IsLocalSystem(account)) return kCreditLocalSystem;
  UniqueFd fd = OpenCredit(credit, true);
  if (!fd) return kCreditNoLimit;
  const int64_t balance = ReadBalance(fd.get());
  const int64_t result = balance - amount;
  // A short balance is left as it was: a balance of 10 with an amount of 15 returns -5 and the
  // file still holds 10.
  if (result >= 0 && !WriteBalance(fd.get(), result)) {
    WriteDebugLog("ReserveUserCredit", "Cannot write the credit file");
  }
  fd.reset();
  if (result < 0) Refuse(credit, text);
  return result;
}

void RefundCredit(const CreditFile& credit, std::string_view account, int32_t amount) {
  // A non-positive amount is ignored, so a refund can never lower the balance.
  if (amount <= 0 || IsLocalSystem(account)) return;
  UniqueFd fd = OpenCredit(credit, true);
  if (!fd) return;
  // The read and the write happen under one exclusive lock, and WriteBalance clamps the sum at
  // INT32_MAX.
  if (!WriteBalance(fd.get(), ReadBalance(fd.get()) + amount)) WriteDebugLog("RefundUserCredit", "Cannot write the credit file");
}

int64_t CheckUserCredit(std::string_view account, std::string* text, int32_t amount, bool checkOnly) {
  // Tested before UserCreditFile, so no path or text is built for the loop-back account.
  if (IsLocalSystem(account)) return kCreditLocalSystem;
  return CheckCredit(UserCreditFile(account), account, text, amount, checkOnly);
}

int64_t ReserveUserCredit(std::string_view account, std::string* text, int32_t amount) {
  if (IsLocalSystem(account)) return kCreditLocalSystem;
  return ReserveCredit(UserCreditFile(account), account, text, amount);
}

void RefundUserCredit(std::string_view account, int32_t amount) {
  if (amount <= 0 || IsLocalSystem(account)) return;
  RefundCredit(UserCreditFile(account), account, amount);
}
