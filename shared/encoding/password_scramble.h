// The reversible scrambling with which passwords are kept in the
// configuration files (AdminPassword, WebPass, the SSL key password). The
// configuration program scrambles; the web interfaces unscramble to compare.
// Stored files depend on these exact letters: do not change the rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The key every deliverable uses for the passwords of TARSK.INI and PAVO.INI.
inline constexpr char kPasswordScrambleKey[] = "pelmurt";
constexpr size_t kMaxScrambledPassword = 499;  // characters of a password that are kept

// Two upper-case letters per byte of the password (at most 499 bytes used):
// "A"-"P" the high four bits, "K"-"Z" the low four. Empty when key or password
// is empty.
std::string ScramblePassword(std::string_view key, std::string_view password);
// The buffer form cuts the password so that its letters fit size - 1.
void ScramblePassword(const char* key, const char* password, char* out, size_t size);

// The password back; empty when key or text is empty. Letters are read in
// pairs (an odd last letter and letters beyond 998 are ignored); a byte that
// comes out as 0 ends the password.
std::string UnscramblePassword(std::string_view key, std::string_view scrambled);
void UnscramblePassword(const char* key, const char* scrambled, char* out, size_t size);
