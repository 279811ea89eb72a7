// Buffers of many megabytes written once from end to end (an attachment
// encoded for mail) are faulted in a page at a time on first touch, which
// costs more than the writing. Backing them with huge pages, where the
// system offers them on request, takes one fault per 2 MB instead of 512.
#pragma once

#include <cstddef>

// Asks for huge pages over the whole 2 MB stretches of [data, data + size),
// for a buffer of 32 MB or more from the C library's allocator (one with a
// mapping of its own). Does nothing for smaller buffers, and nothing
// (silently) where huge pages are off: the buffer works the same either way.
void AdviseHugePages(void* data, size_t size);
