// Deliveries of a client connection handed to the gateway on a thread of the
// connection's own, so that the reading thread (the link's, which also
// submits) spends on a receipt no more than reading it: decoding, the
// message-id look-up and storing the file happen here meanwhile. Used by the
// client mode's delivery handler and the read loop (read_loop.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "smpp/corvale.h"

namespace corvale {

// A deliver_sm or data_sm read on socket, to be decoded, given to the
// receive callback and answered (responseId, sequence) once stored. The
// deliveries of one socket reach the callback in the order they were queued.
// They wait until released, so that those read together share one flush.
// Waits while the socket already has many queued; false when it found no
// room within its limit or the library stops (the delivery is to be refused
// for now: nothing of it was stored).
[[nodiscard]] bool QueueDelivery(int socket, SMPPSession session, const char* section, uint32_t responseId,
                                 uint32_t sequence, std::span<const uint8_t> pdu);

// Lets the socket's thread take the deliveries queued so far.
void ReleaseDeliveries(int socket);

// Releases and waits until every delivery queued for the socket reached its
// callback and its answer is held for its flush (flush_waiter.h), within a limit.
void AwaitDeliveries(int socket);

// True while deliveries of the socket are queued or being handled.
[[nodiscard]] bool DeliveriesPending(int socket);

}  // namespace corvale
