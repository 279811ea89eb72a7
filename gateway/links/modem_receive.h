// Reception from a GSM modem's message storages: lists the stored messages
// (PDU or text mode), hands each to the inbound sink and deletes it from the
// modem once the sink took it. Used by the modem link branch at each poll.
#pragma once

#include <cstddef>
#include <string>

#include "gateway/links/modem_device.h"

// One poll over the storages the link's ModemSet lists (BR, SM, ME). buffer
// is the link's reception buffer, holding at most size - 1 bytes. 1, or 0
// when a command could not be sent or a listing or a deletion answered ERROR.
int ModemReceiveMessages(ModemPort& port, const ModemReader& reader, std::string& buffer, size_t size,
                         bool textMode);
