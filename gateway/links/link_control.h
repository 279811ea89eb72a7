// The control block a link thread hands to each auxiliary thread it starts
// (receiver connection, receive-queue drain, receive listener) and the stop
// handshake that ends one. Used by the protocol branches.
#pragma once

#include <atomic>
#include <string>

// The link thread owns the block and keeps it alive until `ended` is set or
// its wait gives up; the auxiliary thread sets `ended` as its very last act.
struct LinkThreadControl {
  std::string linkName;
  std::atomic<int> stopRequest{0};
  std::atomic<int> ended{1};
};
// Sets stopRequest, then waits up to 150 checks 100 ms apart for ended.
// True when the thread ended in time.
[[nodiscard]] bool StopLinkAuxiliaryThread(LinkThreadControl& control);
