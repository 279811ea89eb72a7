// Closing descriptors of deleted files off the caller's thread. The last
// close of a deleted file frees its blocks, and on a file system that
// discards freed blocks that close waits for the device: a queue that deletes
// a file per message would otherwise spend most of its time there. Used by
// file_claim.cpp.
#pragma once

#include "platform/unique_fd.h"

// Hands fd to a background thread to close. With too many already waiting
// (each is an open descriptor), or in a forked child, it is closed here.
void CloseLater(UniqueFd fd);
