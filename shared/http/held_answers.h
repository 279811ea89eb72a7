// Answers written later without a thread of their own: a refused login's
// answer waits out its delay here while the connection's thread serves
// others. The HTTP server frame hands over an answer with a hold; the web
// port asks how many are held (in all and from one address) before a login.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/stream.h"
#include "platform/unique_fd.h"

namespace held_answers {

// Connections held at once, in all and from one client address: each keeps a
// descriptor until its answer goes.
constexpr size_t kMostHeld = 512;
constexpr size_t kMostHeldFrom = 32;

// Takes the connection (the stream and the socket under it): after `hold`
// the bytes are written, within a short deadline, and it is closed. A stop
// sends every held answer at once.
void Hold(std::unique_ptr<net::Stream> stream, UniqueFd socket, const std::string& peer, std::string bytes,
          std::chrono::milliseconds hold);

size_t HeldInAll();
size_t HeldFrom(const std::string& peer);
// Either cap reached for a new answer from peer.
bool Full(const std::string& peer);

}  // namespace held_answers
