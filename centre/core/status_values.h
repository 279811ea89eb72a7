// The values a message's status record takes from the submitted PDU: the
// subject as the record keeps it, and the application ids. Used by the
// phone delivery and the hand-off to service providers.
#pragma once

#include <cstdint>
#include <string>

#include "codec/mms_message.h"

// The status record's subject: the text, an encoded word when the PDU tags
// it with a character set, the translated default without one.
std::string StatusSubject(const mms::MmsMessage& pdu);
// An application id of the PDU when it is a text (first octet 0x20-0x7F),
// at most 99 characters; empty otherwise.
std::string ApplicId(const mms::MmsMessage& pdu, uint8_t code);
