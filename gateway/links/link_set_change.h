// The change check the settings records of every link kind share (SMPP, HTTP,
// UCP/EMI and CIMD2, modem): each table row names what a change of its key
// does, and one routine decides between reconnecting and taking the new
// values in place. Used by the kinds' CheckReload...Set routines.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "gateway/links/link_thread.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace link_set {

// Fields are std::string or numbers in the gateway's records, fixed char
// arrays in UcpSet (shared with the protocol libraries).
template <size_t N>
std::string_view TextOf(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}
inline std::string_view TextOf(const std::string& field) { return field; }

template <class T>
bool Same(const T& a, const T& b) {
  return a == b;
}
template <size_t N>
bool Same(const char (&a)[N], const char (&b)[N]) {
  return TextOf(a) == TextOf(b);
}

template <class T>
void Take(T& to, const T& from) {
  to = from;
}
template <size_t N>
void Take(char (&to)[N], const char (&from)[N]) {
  std::memcpy(to, from, N);
}

// A row's value as the record keeps it: text cut to the array, yes/no as 1/0.
template <size_t N>
void Assign(char (&field)[N], std::string_view text) {
  CopyBounded(field, text, N);
}
template <class T, class V>
  requires(!std::is_array_v<T>)
void Assign(T& field, const V& value) {
  field = static_cast<T>(value);
}

}  // namespace link_set

// What a change of a row does to the record in use (s: in use, n: read
// again; reconnect: the check's answer). Reconnect: the link connects again;
// ReconnectNoCase: the same, compared without regard to case; Update: taken
// over in place; Window: in place between sizes above 0, else Reconnect.
#define LINK_SET_CHANGE(name, key, def, rule, change) LINK_SET_CHANGE_##change(name)
#define LINK_SET_CHANGE_Reconnect(name) \
  if (!::link_set::Same(s.name, n.name)) reconnect = true;
#define LINK_SET_CHANGE_ReconnectNoCase(name) \
  if (!TextEqualsNoCase(::link_set::TextOf(s.name), ::link_set::TextOf(n.name))) reconnect = true;
#define LINK_SET_CHANGE_Update(name) ::link_set::Take(s.name, n.name);
#define LINK_SET_CHANGE_Window(name)      \
  if ((n.name == 0) != (s.name == 0)) {   \
    reconnect = true;                     \
  } else if (n.name != 0) {               \
    s.name = n.name;                      \
  }

// 1 when the link must reconnect: its [TARSK] Modem<linkNumber> entry no
// longer names section (linkNumber 0 or below skips this), or apply(s, n),
// which compares the record in use with load's fresh copy and takes over what
// applies in place, says so. Both reasons are traced under tag.
template <class Set, class Load, class Apply>
int CheckReloadLinkSet(int linkNumber, const std::string& section, const char* tag, Set& s, Load load, Apply apply) {
  if (LinkEntryRenamed(linkNumber, section, tag)) return 1;
  Set n{};
  load(n);
  if (apply(s, n)) {
    WriteDebugLog(tag, "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}
