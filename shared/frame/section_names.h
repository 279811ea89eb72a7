// Connection display names and their configuration section names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The prefixes of link names that say a link's kind, in one table read by the
// section names below, the gateway's list of connection sections and its
// registry of link kinds. A link named with one of them is configured in the
// section of its own name; any other name is a modem's, in "Modem - <name>".
#define LINK_NAME_PREFIXES(X) \
  X(Smpp, "SMPP - ")          \
  X(Http, "HTTP - ")          \
  X(Ucp, "UCP - ")            \
  X(Cimd, "CIMD - ")          \
  X(IpModem, "IPModem - ")    \
  X(SdkLink, "SDKLink - ")

enum class LinkPrefix : size_t {
#define LINK_PREFIX_ENUM(name, text) name,
  LINK_NAME_PREFIXES(LINK_PREFIX_ENUM)
#undef LINK_PREFIX_ENUM
};
inline constexpr std::string_view kLinkPrefixes[] = {
#define LINK_PREFIX_TEXT(name, text) text,
    LINK_NAME_PREFIXES(LINK_PREFIX_TEXT)
#undef LINK_PREFIX_TEXT
};
constexpr std::string_view LinkPrefixText(LinkPrefix p) { return kLinkPrefixes[static_cast<size_t>(p)]; }
// The section prefix of a modem link.
inline constexpr std::string_view kModemSectionPrefix = "Modem - ";

std::string ConnectionSectionName(const std::string& displayName);
std::string UnescapeSectionName(const std::string& text);

// True for a section name (brackets unescaped) that starts, without regard to
// case, with "HTTP - ", "SMPP - ", "UCP - ", "CIMD - ", "Modem - " or "IPModem - ".
bool IsConnectionSectionName(const std::string& unescapedName);
// A connection's display name from its section name: brackets unescaped and
// a leading "Modem - " removed.
std::string LinkDisplayName(const std::string& sectionName);
