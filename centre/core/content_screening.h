// Which content the centre takes: the operator's blocked-content list
// (MMSBLOCK.TXT in the program data folder), the parts of a submitted PDU
// screened against it, and the attachments a mail may bring. Used by the
// phone front end and the e-mail gateway.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// True when the type equals (without regard to case) a word of MMSBLOCK.TXT.
// The file is looked at no more often than every 15 seconds and read again
// when its modification time changed; a file that disappears leaves the list
// in force, one that cannot be read leaves no list until the next reading.
bool IsBlockedContentType(std::string_view contentType);
// True when the message's own type (a single-part body) or a part's type is blocked.
bool CheckMMSBlockedContent(std::span<const uint8_t> pdu);
// True when a mail's attachment of this type may go into a message: not
// blocked, and one of the five types every phone takes, listed in [MMS
// Content Types] of PAVOTYPE.INI, or [PAVO] SMTPAllowAllContentTypes on.
bool IsAllowedSMTPContentType(std::string_view contentType);

// Tests: forget the list, so that the next call reads the file afresh.
void ResetBlockedContentForTests();
