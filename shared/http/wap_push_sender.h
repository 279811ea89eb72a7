// The process's one sender of WAP push datagrams: every push leaves from
// local UDP port 9200 for port 2948 of the phone's IPv4 address. One socket
// for the whole process, opened at the first push with address reuse (so the
// gateway and the centre on one host both send from 9200) and used under a
// lock, so that pushes sent at once never fight over the port. Used by the
// gateway's push requests and, later, the centre's IP notification queue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr uint16_t kWAPPushSourcePort = 9200;
constexpr uint16_t kWAPPushPort = 2948;

// Sends the PDU as one datagram to port 2948 of the dotted IPv4 address.
// False, with the reason in error when given, when the address is none, the
// socket cannot be had (tried again at the next push) or the send failed.
[[nodiscard]] bool SendWAPPushDatagram(std::string_view address, std::span<const uint8_t> pdu,
                                       std::string* error = nullptr);
