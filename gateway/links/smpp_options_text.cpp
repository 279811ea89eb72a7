// The texts of one SMPP submission: its options text and the sender used.
#include "gateway/links/smpp_options_text.h"

#include "shared/queue/extra_parms.h"
#include "shared/text/text_util.h"

std::string BuildSmppOptionsText(const SMSMessageRecord& r) {
  std::string text = r.SMPPOptions;
  // A service type may be one an SMSC or a client chose: escaped, it cannot add an item.
  auto add = [&text](const char* name, const char* value) {
    if (value[0] != '\0') AppendExtraParm(text, name, value, std::string::npos);
  };
  add("LocalUser", r.SubmitUser);
  add("ServiceType", r.ServiceType);
  add("Validity", r.Validity);
  if (text.size() > 750) CutExtraParms(text, Utf8CutLength(text, 750));
  return text;
}

std::string ChooseSmppSender(const SMSMessageRecord& r, const SmppSet& s) {
  if (r.Sender[0] != '\0' && (s.senderOverride || InCommaList(r.Sender, s.senderList.c_str()))) return r.Sender;
  return s.firstSender;
}
