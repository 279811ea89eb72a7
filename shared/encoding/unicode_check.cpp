// Whether a text must go as UCS-2, traced for the debug log.
#include "shared/encoding/unicode_check.h"

#include <string>

#include "codec/gsm_alphabet.h"
#include "shared/frame/trace_log.h"

namespace {
// Writes three trace lines when the round trip differs: the loss message, the original text and
// the text that came back.
bool Traced(std::string_view text, const std::string& back) {
  if (back == text) return false;
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", "Translate to/from GSM string results in loss of data");
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", std::string(text).c_str());
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", back.c_str());
  return true;
}
}  // namespace

bool UTF8StringRequiresUnicodeEncoding(std::string_view text) {
  // The default test converts with kUnicodeTestLimit, while the forms that take rules convert the
  // whole text.
  return Traced(text, GSMToUTF8(UTF8ToGSM(text, kUnicodeTestLimit)));
}

bool UTF8StringRequiresUnicodeEncoding(std::string_view text, const GSMRules& rules) {
  std::string gsm;
  // The GSM text is made and then discarded.
  return UTF8StringRequiresUnicodeEncoding(text, rules, gsm);
}

bool UTF8StringRequiresUnicodeEncoding(std::string_view text, const GSMRules& rules, std::string& gsm) {
  // gsm is assigned before the comparison, so the caller gets the GSM form whether the result is
  // true or false.
  gsm = UTF8ToGSM(text, rules);
  return Traced(text, GSMToUTF8(gsm, rules));
}
