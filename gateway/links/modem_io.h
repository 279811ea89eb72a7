// The IP modem flag of the gateway's modem device layer, beside the shared
// reads, writes and telnet handling it uses. Internal to the modem device
// layer's files.
#pragma once

#include <atomic>

#include "gateway/links/modem_device.h"
#include "shared/modem/modem_port_io.h"
#include "shared/modem/modem_prompt.h"

// Set once an IP modem was connected; from then on the senders ask whether a
// handle is a socket.
extern std::atomic<bool> IPModemOpened;
