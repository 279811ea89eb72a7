// The octet level of the WBXML compilers: the global tokens, a bounded octet
// writer, the string table and code-page switching. Used by the compiler core
// (wbxml_scan), the string encoder (wbxml_strings) and each compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wbxml {

// Global tokens; a tag token carries kHasAttributes and kHasContent.
inline constexpr uint8_t kSwitchPage = 0x00;
inline constexpr uint8_t kEnd = 0x01;
inline constexpr uint8_t kEntity = 0x02;
inline constexpr uint8_t kStrI = 0x03;
inline constexpr uint8_t kLiteral = 0x04;
inline constexpr uint8_t kExtI0 = 0x40;  // EXT_I_1 and EXT_I_2 follow
inline constexpr uint8_t kExtT0 = 0x80;  // EXT_T_1 and EXT_T_2 follow
inline constexpr uint8_t kStrT = 0x83;
inline constexpr uint8_t kOpaque = 0xC3;
inline constexpr uint8_t kHasAttributes = 0x80;
inline constexpr uint8_t kHasContent = 0x40;
inline constexpr uint8_t kCharsetUTF8 = 0x6A;

// Octets appended up to a limit. Once an append would pass the limit nothing
// more is taken and overflowed() stays true: the compiler then refuses the
// whole document rather than hand out a cut one.
class Output {
 public:
  explicit Output(size_t limit) : limit_(limit) {}
  void Put(uint8_t octet);
  void Put(std::span<const uint8_t> octets);
  void Put(std::string_view octets);
  void PutUintvar(uint32_t value);  // mb_u_int32
  void Append(const Output& other) { Put(std::span<const uint8_t>(other.bytes_)); }
  void Set(size_t position, uint8_t octet) { bytes_.at(position) = octet; }
  void Clear() { bytes_.clear(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  bool overflowed() const { return overflowed_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t limit_;
  bool overflowed_ = false;
};

// Entries in the order added, each followed by a NUL in the written table; an
// entry's offset is where its first octet stands.
class StringTable {
 public:
  static constexpr size_t kMaxOctets = 16384;
  // Offset of the first entry equal to text (case-sensitive or not).
  std::optional<uint32_t> Find(std::string_view text, bool ignoreCase = false) const;
  // Adds text when the table then holds at most kMaxOctets; its offset, or
  // nothing when it would not fit.
  std::optional<uint32_t> Add(std::string_view text);
  // The offset of an equal entry, adding text when there is none.
  std::optional<uint32_t> FindOrAdd(std::string_view text);
  bool empty() const { return entries_.empty(); }
  size_t octets() const { return octets_; }
  struct Entry {
    std::string text;
    uint32_t offset;
  };
  const std::vector<Entry>& entries() const { return entries_; }
  // The length (mb_u_int32) and the entries.
  void WriteTo(Output& out) const;

 private:
  std::vector<Entry> entries_;
  size_t octets_ = 0;
};

// OPAQUE, the octet count and the octets.
void PutOpaque(std::span<const uint8_t> octets, Output& out);
void PutOpaque(std::string_view octets, Output& out);

// Writes SWITCH_PAGE and the page when wanted differs from current, and
// makes it current.
void SwitchCodePage(int& current, Output& out, int wanted);

}  // namespace wbxml
