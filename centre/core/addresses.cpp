// The centre's address rules (see addresses.h).
#include "centre/core/addresses.h"

#include <mutex>

#include "centre/core/centre_settings.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "shared/settings/pavo_settings.h"
#include "shared/text/text_util.h"

namespace {

// This wrapper gives the rules a plain function to store in countryPrefix.
std::string CountryPrefix(std::string_view digits) { return pavo::CountryLocalPrefix(digits); }

// A single entry holding the last request and its answer, with every field guarded by the mutex.
// Until the first read, filled stays false, so a first request made of empty strings cannot match
// the blank fields.
struct ProfileCache {
  std::mutex lock;
  bool filled = false;
  std::string section, key, def, file, answer;
};

ProfileCache& Cache() {
  static ProfileCache cache;
  return cache;
}

}  // namespace

NumberRules CentreNumberRules() {
  const PavoCentreSettings& s = CentreStartSettings().pavo;
  NumberRules rules;
  rules.shortCodeMaxLength = s.shortCodeMaxLength;
  rules.localNumberMaxLength = s.localNumberMaxLength;
  // The prefix is copied only when a local number length is set; when the length is zero, the
  // rules keep their default prefix.
  if (rules.localNumberMaxLength != 0) rules.localNumberPrefix = s.localNumberPrefix;
  rules.cityCodeLength = s.cityCodeLength;
  rules.nationalPrefix = s.msisdnHeaderLocalPrefix;
  rules.dnCode = s.msisdnHeaderDNCode;
  rules.dnOffsetMin = s.msisdnHeaderDNOffsetMin;
  rules.dnOffsetMax = s.msisdnHeaderDNOffsetMax;
  rules.countryPrefix = CountryPrefix;
  return rules;
}

std::string NormalizePhoneNumber(std::string_view sender, std::string_view number) {
  return NormalizePhoneNumber(sender, number, CentreNumberRules());
}

std::string ApplyRecipientPrefixConvert(std::string_view number) {
  return ApplyRecipientPrefixConvert(number, CentreStartSettings().pavo.msisdnRecipientPrefixConvert);
}

std::string GetCachedProfileString(std::string_view section, std::string_view key, std::string_view def,
                                   std::string_view file) {
  ProfileCache& cache = Cache();
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.filled && TextEqualsNoCase(cache.section, section) && TextEqualsNoCase(cache.key, key) &&
        TextEqualsNoCase(cache.def, def) && TextEqualsNoCase(cache.file, file))
      return cache.answer;
  }
  // The file is read outside the lock, so a slow read does not hold up other callers. Two threads
  // that miss at once both read the file, and the one that stores last stays cached.
  const std::string s(section), k(key), d(def), f(file);
  std::string answer = IniGetString(f.c_str(), s.c_str(), k.c_str(), d.c_str());
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.filled = true;
  cache.section = s;
  cache.key = k;
  cache.def = d;
  cache.file = f;
  cache.answer = answer;
  return answer;
}

bool IsLocalMMSUser(std::string_view recipient) {
  const CentreSettings& settings = CentreStartSettings();
  // The settings are checked first and the user count second, so the user store is looked up only
  // when direct delivery is possible and the last count found users.
  if (settings.pavo.forceRoutingCallback || settings.pavo.disableMMSDirectDelivery) return false;
  if (settings.userCount.load(std::memory_order_relaxed) == 0) return false;
  const std::string name(WithoutTypeSuffix(recipient));
  MMSUserRecord record{};
  return PavoFindUserRecord(name.c_str(), &record) != 0;
}
