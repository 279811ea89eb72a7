// WAP push and SMS push recipients of one delivery call: phones that browse
// the message's page rather than fetch it. Each gets a link to the page, as
// a service indication (push proxy, IP notification or binary messages) or
// as a text message through the gateway. Drafted here, published with the
// phones' notifications. Used by the delivery engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "centre/core/delivery_call.h"

// The page's extension: ".WML", or that of the call's web template when it
// may serve (UsableWebTemplateName) and the store holds it.
std::string WAPPageExtension(std::string_view webTemplate);

// The text a push recipient sees before the link: the display name, else
// the sender, else a submitter that is no provider account; " - " and the
// decoded subject (or the translated default).
std::string PushIndicationText(const DeliveryCall& call);

// The SI document in WBXML as hexadecimal text (the push proxy's data).
std::string ServiceIndicationDocument(std::string_view link, std::string_view text);
// The whole service indication push as hexadecimal text: the reference, the
// push octet, the SI headers (initiator URI and push flag from [TARSK]) and
// the WBXML document with the link and the text.
std::string ServiceIndicationPush(uint8_t reference, std::string_view link, std::string_view text);

// The SMS push text: the indication, a blank and the link; the indication is
// shortened (never the link) so the text fits one concatenated message.
std::string SMSPushText(std::string_view indication, std::string_view link);

// Drafts every push recipient's notification and gathers its status lines;
// skipped when the call asked for the page alone ("MMWAPURLOnly=").
void DraftPushNotices(DeliveryCall& call, CallWork& work);
