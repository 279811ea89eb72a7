// Whether a text must go as UCS-2, traced for the debug log.
#include "shared/encoding/unicode_check.h"

#include <string>

#include "codec/gsm_alphabet.h"
#include "shared/frame/trace_log.h"

bool UTF8StringRequiresUnicodeEncoding(std::string_view text) {
  const std::string back = GSMToUTF8(UTF8ToGSM(text, kUnicodeTestLimit));
  if (back == text) return false;
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", "Translate to/from GSM string results in loss of data");
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", std::string(text).c_str());
  WriteDebugLog("UTF8StringRequiresUnicodeEncoding", back.c_str());
  return true;
}
