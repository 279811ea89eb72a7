// The shared WAP push socket: opened once, kept for the life of the process.
#include "shared/http/wap_push_sender.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/net.h"

namespace {

constexpr std::chrono::seconds kSendLimit{5};

struct PushSocket {
  std::mutex lock;  // guards fd and every send on it
  UniqueFd fd;
};

PushSocket& TheSocket() {
  static PushSocket* s = new PushSocket;  // never destroyed: a push may run while the process ends
  return *s;
}

}  // namespace

bool SendWAPPushDatagram(std::string_view address, std::span<const uint8_t> pdu, std::string* error) {
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  const std::optional<net::Address> to = net::Address::Numeric(std::string(address), kWAPPushPort);
  if (!to || to->Family() != AF_INET) return fail("not an IPv4 address: " + std::string(address));
  PushSocket& s = TheSocket();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.fd.valid()) {
    const net::Address local = net::Address::Ipv4(0, kWAPPushSourcePort);
    net::Opened opened = net::OpenDatagram(AF_INET, &local, true);
    if (!opened) {
      return fail(std::string("UDP port 9200: ") + net::StepName(opened.failedStep) + " failed: " +
                  std::strerror(opened.error));
    }
    s.fd = std::move(opened.fd);
  }
  const net::IoResult sent = net::SendDatagram(s.fd.get(), pdu, *to, Deadline::After(kSendLimit));
  if (sent.status != net::Status::kOk) {
    return fail(std::string("push datagram not sent: ") + net::StatusName(sent.status));
  }
  return true;
}
