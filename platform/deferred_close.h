// Closing descriptors of deleted files off the caller's thread. The last
// close of a deleted file frees its blocks, and on a file system that
// discards freed blocks that close waits for the device: a queue that deletes
// a file per message would otherwise spend most of its time there. Used by
// file_claim.cpp.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/unique_fd.h"

// Hands fd to a background thread to close. With too many already waiting
// (each is an open descriptor), or in a forked child, it is closed here.
void CloseLater(UniqueFd fd);

// The spent files of one pass over a queue, closed only once the pass is
// over (after its flush wait): the background closes then wait for the
// device while the queue pauses, not while it sends. Holds at most a small
// share of the descriptor limit; past it, a descriptor goes to CloseLater at
// once. Used by one thread.
class ClosesAfterPass {
 public:
  ClosesAfterPass();
  ~ClosesAfterPass() { HandOver(); }
  ClosesAfterPass(const ClosesAfterPass&) = delete;
  ClosesAfterPass& operator=(const ClosesAfterPass&) = delete;
  void Add(UniqueFd fd);
  // All held descriptors to the background closers now.
  void HandOver();
  size_t held() const { return held_.size(); }

 private:
  std::vector<UniqueFd> held_;
  size_t budget_;
};
