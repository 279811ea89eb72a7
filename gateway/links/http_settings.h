// The settings of the HTTP SMSC and SDK links: HttpSet, the record of one
// link, made from one table of the keys of the link's section (fields,
// defaults, the reader LoadHttpSet and the change check CheckReloadHttpSet),
// and the keys read at the moment of use (Charset, the answer texts).
// Used by the HTTP and SDK branches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/settings/link_kind_settings.h"
#include "shared/settings/setting_table.h"

// Octets per CDMA WAP part when CDMASizeLimit is not set (or too small to
// hold the part header: the first part carries CDMASizeLimit - 7 octets).
constexpr uint32_t kDefaultCdmaSizeLimit = 112;
constexpr uint32_t kMinCdmaSizeLimit = 8;

// Default-constructed, every field holds its default.
struct HttpSet {
  HttpSet();

#define HTTP_SET_MEMBER(name, key, def, rule, change) SETTING_MEMBER_Start(name, def, rule)
  HTTP_LINK_SETTINGS(HTTP_SET_MEMBER)
#undef HTTP_SET_MEMBER

  // Derived from the fields above.
  std::string firstSender;  // senderList up to its first "," (149)
};

namespace http_link {
HTTP_LINK_SECTION_SETTINGS(SETTING_DECLARE_IN)
}  // namespace http_link

// section is the link's section name. UseSSL stays off while the SSL library
// is not usable; a CDMASizeLimit below 8 is read as the default (traced
// unless linkNumber is -1, as the change check reads).
void LoadHttpSet(int linkNumber, const std::string& section, HttpSet& set);
// 1 when the link must start again (its Modem<n> entry no longer names it,
// or a setting of the connection changed); updates the others in place.
// linkNumber 0 (the virtual SDK link) skips the Modem<n> test.
int CheckReloadHttpSet(int linkNumber, const std::string& section, HttpSet& set);

// 1 when one of the section's failure texts (ParseFailure, ParseFailure1 ...
// ParseFailure199, up to the first empty one) occurs in the answer's body,
// without regard to case; 0 without a body or a text.
int MatchParseFailure(const std::string& section, std::string_view answer);
// 1 when ParseSuccess is empty (every answer succeeds) or one of the success
// texts (ParseSuccess, ParseSuccess1 ... up to the first empty) occurs in the
// answer's body; else 0.
int MatchParseSuccess(const std::string& section, std::string_view answer);
