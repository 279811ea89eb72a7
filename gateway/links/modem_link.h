// The GSM modem link kind: every link name no other kind takes ("IPModem -
// ..." or a bare modem name). Its branch shares the modem through Orbell,
// opens and initialises it with AT commands, sends in PDU or text mode, polls
// for received messages and reports, and tests and resets a modem that stops
// answering.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gateway/links/link_thread.h"
#include "gateway/links/modem_set.h"

std::unique_ptr<LinkBranch> MakeModemBranch(LinkThread& t);

// 1 when the link must reinitialise (its Modem<n> entry names another link,
// or a key changed that the open modem was set up with); the other fields
// are refreshed in set. linkNumber -1: no entry to check.
int CheckReloadModemSet(int linkNumber, const std::string& linkName, ModemSet& set);

// Stores the message reference of a "+CMGS: n" reply (1..255) under the key
// "%02X-<last 8 characters of the recipient>", so the status report finds the
// queue file. The result of SMSCMessageIdAdd, or 0 when nothing was stored.
int StoreModemMessageId(std::string_view linkName, std::string_view reply, std::string_view queueFileName,
                        const char* submitUser, const char* sender, std::string_view recipient);

// Text-mode message text as the modem may take it: every control character
// but CR and LF becomes a blank, so a Ctrl-Z or ESC in the text cannot end or
// cancel the input early and turn the rest into commands.
std::string TextModeBody(std::string_view text);
