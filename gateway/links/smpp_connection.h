// One SMPP session of a link: socket, optional local bind, connect, optional
// TLS and bind, and its orderly close. Used by the SMPP branch (transmitter
// or transceiver) and by its receiver connection thread.
#pragma once

#include <string>

#include "gateway/links/smpp_settings.h"
#include "platform/unique_fd.h"
#include "smpp/corvale.h"

struct SmppConnection {
  UniqueFd socket;
  SMPPSession session = nullptr;  // the TLS session, when UseSSL
  int fd() const { return socket.get(); }
};

// One connection attempt; receiver selects the receiver ports and texts.
// On failure the text to report is set and nothing stays open. Traces go
// under tag.
[[nodiscard]] bool OpenSmppConnection(const CorvaleApi* api, const std::string& link, const SmppSet& s,
                                      const std::string& host, int linkPort, bool receiver, int bindCommand,
                                      SmppConnection& c, std::string& failure, const char* tag);
// Unbinds first when unbind is set; frees the TLS session and closes.
void CloseSmppConnection(const CorvaleApi* api, const std::string& link, const SmppSet& s, SmppConnection& c,
                         bool unbind);
// Decrypted octets wait inside the TLS session, where a wait on the socket
// would not see them.
bool SmppDataPending(const SmppConnection& c);
// The host and port of a link named "SMPP - host[:port]" (port 0 when absent).
void SplitLinkAddress(const std::string& link, std::string& host, int& port);
