// HttpSet from its table (http_settings.h), the reader, the change check and
// the answer texts of the link's section.
#include "gateway/links/http_settings.h"

#include "gateway/links/link_set_change.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_headers.h"
#include "shared/http/http_ssl.h"
#include "shared/text/text_util.h"

namespace {

struct SettingSource {
  std::string section;
  std::string operator()(const char* key, const char* def) const {
    return SMSIniGetString(section.c_str(), key, def);
  }
};

// The texts of a key family: Key, Key1 ... Key199 up to the first empty one.
constexpr unsigned kMaxAnswerTexts = 199;

template <class First, class Numbered>
bool BodyHoldsOneOf(const std::string& section, std::string_view body, First first, Numbered numbered) {
  for (unsigned n = 0; n <= kMaxAnswerTexts; ++n) {
    const std::string text = n == 0 ? first(section) : numbered(section, n);
    if (text.empty()) return false;
    if (FindStringNoCase(body, text) != std::string_view::npos) return true;
  }
  return false;
}

// The body of an answer; nothing when its header block has no end.
bool AnswerBody(std::string_view answer, std::string_view& body) {
  const size_t at = FindHTTPBody(answer);
  if (at == std::string_view::npos) return false;
  body = answer.substr(at);
  return true;
}

void DeriveFromSettings(HttpSet& s) { s.firstSender = s.senderList.substr(0, s.senderList.find(',')).substr(0, 149); }

}  // namespace

namespace http_link {
HTTP_LINK_SECTION_SETTINGS(SETTING_DEFINE_IN)
}  // namespace http_link

HttpSet::HttpSet() {
  cdmaSizeLimit = kDefaultCdmaSizeLimit;
  DeriveFromSettings(*this);
}

void LoadHttpSet(int linkNumber, const std::string& section, HttpSet& s) {
  const SettingSource source{section};
#define HTTP_SET_READ(name, key, def, rule, change) s.name = ::setting_rule::Read<::setting_rule::rule>(source, key, def);
  HTTP_LINK_SETTINGS(HTTP_SET_READ)
#undef HTTP_SET_READ
  // Without the SSL library nothing could be sent over SSL: the link stays plain.
  if (s.useSSL && HttpSslApi() == nullptr) s.useSSL = false;
  if (s.cdmaSizeLimit == 0) {
    s.cdmaSizeLimit = kDefaultCdmaSizeLimit;
  } else if (s.cdmaSizeLimit < kMinCdmaSizeLimit) {
    // The part header takes 7 octets of the first part: a smaller limit
    // leaves no room for data (and 3 would divide by zero).
    if (linkNumber >= 0) WriteDebugLogF("LoadHttpSet", "CDMASizeLimit %u too small for %s, using %u", s.cdmaSizeLimit, section.c_str(),
                   kDefaultCdmaSizeLimit);
    s.cdmaSizeLimit = kDefaultCdmaSizeLimit;
  }
  DeriveFromSettings(s);
}

int CheckReloadHttpSet(int linkNumber, const std::string& section, HttpSet& set) {
  return CheckReloadLinkSet(
      linkNumber, section, "CheckReloadHttpSet", set, [&section](HttpSet& n) { LoadHttpSet(-1, section, n); },
      [](HttpSet& s, const HttpSet& n) {
        bool reconnect = false;
        HTTP_LINK_SETTINGS(LINK_SET_CHANGE)
        s.firstSender = n.firstSender;
        return reconnect;
      });
}

int MatchParseFailure(const std::string& section, std::string_view answer) {
  std::string_view body;
  if (!AnswerBody(answer, body)) return 0;
  return BodyHoldsOneOf(section, body, http_link::ParseFailure, http_link::ParseFailureN) ? 1 : 0;
}

int MatchParseSuccess(const std::string& section, std::string_view answer) {
  if (http_link::ParseSuccess(section).empty()) return 1;
  std::string_view body;
  if (!AnswerBody(answer, body)) return 0;
  return BodyHoldsOneOf(section, body, http_link::ParseSuccess, http_link::ParseSuccessN) ? 1 : 0;
}
