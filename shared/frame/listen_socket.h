// The listening TCP sockets of both services: the local address they bind
// (the configured IPAddress when it is one of this host's), opening one with
// the services' backlog, its port, and waking its accepting threads. Used by
// the gateway's main and the centre's listener threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/unique_fd.h"

constexpr int kListenBacklog = 100;

// configured (the program's IPAddress setting) when it names one of this
// host's IPv4 addresses, else 0 (any address). Network byte order. The
// host's addresses are looked at again after a minute, or at once when the
// text changes.
uint32_t GetBindAddress(std::string_view configured);

// Listens on bindAddress:port through net::Listen with the services' backlog.
// On failure returns an invalid fd, with *failedStep "socket", "bind" or
// "listen" and *error the errno.
[[nodiscard]] UniqueFd OpenTcpListener(uint32_t bindAddress, uint16_t port, const char** failedStep, int* error);
// The port a bound socket reports, 0 when it cannot tell.
uint16_t SocketPort(int socket);

// Wakes every thread waiting on a listening socket; the fd stays valid until
// its owner closes it, so no thread polls a reused descriptor.
void ShutdownListener(int socket);
