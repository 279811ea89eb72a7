// The bounded octet writer, string table and page switch of the WBXML compilers.
#include "gateway/wap/wbxml_writer.h"

#include "codec/wsp_numbers.h"
#include "shared/text/text_util.h"

namespace wbxml {

// Once overflowed_ is set it stays set, so a single octet that would pass the limit stops every
// later Put too, even one that would still fit.
void Output::Put(uint8_t octet) {
  if (overflowed_ || bytes_.size() >= limit_) {
    overflowed_ = true;
    return;
  }
  bytes_.push_back(octet);
}

void Output::Put(std::span<const uint8_t> octets) {
  // The check is written as limit_ minus size because bytes_.size() never exceeds limit_, so the
  // subtraction cannot wrap; a span that does not fit in full is dropped whole, never cut.
  if (overflowed_ || octets.size() > limit_ - bytes_.size()) {
    overflowed_ = true;
    return;
  }
  bytes_.insert(bytes_.end(), octets.begin(), octets.end());
}

void Output::Put(std::string_view octets) {
  Put(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(octets.data()), octets.size()));
}

// Encoding into a temporary first and putting it as one span means an overflow drops the whole
// mb_u_int32, never just its leading octets.
void Output::PutUintvar(uint32_t value) {
  std::vector<uint8_t> octets;
  EncodeUintvar(value, octets);
  Put(std::span<const uint8_t>(octets));
}

std::optional<uint32_t> StringTable::Find(std::string_view text, bool ignoreCase) const {
  for (const Entry& e : entries_)
    if (ignoreCase ? TextEqualsNoCase(e.text, text) : e.text == text) return e.offset;
  return std::nullopt;
}

std::optional<uint32_t> StringTable::Add(std::string_view text) {
  // Each entry costs its length plus its NUL; for example, with 16380 octets used, a 4-character
  // text needs 5 octets but only 4 remain, so nothing is added and the table is unchanged.
  if (text.size() + 1 > kMaxOctets - octets_) return std::nullopt;
  const auto offset = static_cast<uint32_t>(octets_);
  entries_.push_back({std::string(text), offset});
  octets_ += text.size() + 1;
  return offset;
}

std::optional<uint32_t> StringTable::FindOrAdd(std::string_view text) {
  if (auto offset = Find(text)) return offset;
  return Add(text);
}

void StringTable::WriteTo(Output& out) const {
  // octets_ counts each entry's NUL as well, so the length written equals the octets that follow
  // it.
  out.PutUintvar(static_cast<uint32_t>(octets_));
  for (const Entry& e : entries_) {
    out.Put(e.text);
    out.Put(uint8_t{0});
  }
}

void PutOpaque(std::span<const uint8_t> octets, Output& out) {
  out.Put(kOpaque);
  out.PutUintvar(static_cast<uint32_t>(octets.size()));
  out.Put(octets);
}

void PutOpaque(std::string_view octets, Output& out) {
  PutOpaque(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(octets.data()), octets.size()), out);
}

// current is updated even when out has already overflowed, so the page state always follows what
// was asked for, not what was written.
void SwitchCodePage(int& current, Output& out, int wanted) {
  if (wanted == current) return;
  out.Put(kSwitchPage);
  out.Put(static_cast<uint8_t>(wanted));
  current = wanted;
}

}  // namespace wbxml
