// The WAP push hand-off. MMS notifications and reports are not taken yet:
// every push goes on to the 2-way commands as an ordinary message.
#include "gateway/wap/inbound_wap_push.h"

WAPPushOutcome ProcessInboundWAPPush(const SMSMessageRecord& /*message*/) { return WAPPushOutcome::NotHandled; }
