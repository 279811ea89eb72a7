// Prepaid message credit: one little-endian signed 32-bit balance, whose
// presence switches the credit limit on, in a gateway account's
// <users dir><account>/SMS.CTR or a service provider account's
// VASPIN/<account>/MMS.CTR. Used by the gateway's intake, the centre and the
// configuration program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Results for accounts that have no credit limit.
constexpr int64_t kCreditLocalSystem = 1000;
constexpr int64_t kCreditNoLimit = 1001;
// How long a busy credit file is waited for.
constexpr unsigned kCreditFileWaitMs = 60000;
constexpr unsigned kCreditCreateWaitMs = 2000;

// <users dir><account>/SMS.CTR
std::string CreditFileName(std::string_view account);
// 1 when SMS.CTR exists as a file (not a directory).
int HasUserCredit(std::string_view account);
// Makes SMS.CTR (empty: balance 0) when missing, and the account folder.
void CreateUserCredit(std::string_view account);
// Deletes SMS.CTR: the account has no credit limit any more.
void DeleteUserCredit(std::string_view account);

// The balance less amount (a negative result means "not enough"); 1000 for
// "localsystem", 1001 for an account without a credit file or whose file
// cannot be had within 60 s. A short file or a negative stored value is a
// balance of 0. When the balance is short and text is given, the refusal
// text is written into it and reported once a day. Unless checkOnly, the
// balance less amount (0 when short) is stored.
int64_t CheckUserCredit(std::string_view account, std::string* text, int32_t amount, bool checkOnly);

// Check and debit as one step under the file's lock: the balance is lowered
// only when it covers amount, so two submissions at once can never spend
// the same credit. Result and text as CheckUserCredit; a negative result
// leaves the balance as it was.
int64_t ReserveUserCredit(std::string_view account, std::string* text, int32_t amount);
// Gives a reservation back (the submission failed after all). Nothing for
// accounts without a credit file.
void RefundUserCredit(std::string_view account, int32_t amount);

// ---- Any credit file -----------------------------------------------------------
// A credit file, the refusal text its shortfall gives and the marker of its
// once-a-day report.
struct CreditFile {
  std::string path;
  std::string refusalText;
  std::string marker;
};
CreditFile UserCreditFile(std::string_view account);
// The forms above on any credit file.
int64_t CheckCredit(const CreditFile& credit, std::string_view account, std::string* text, int32_t amount,
                    bool checkOnly);
int64_t ReserveCredit(const CreditFile& credit, std::string_view account, std::string* text, int32_t amount);
void RefundCredit(const CreditFile& credit, std::string_view account, int32_t amount);
