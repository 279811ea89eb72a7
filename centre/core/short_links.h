// Short links for text messages: a link path stored in Dunmer under an
// eight-character code, the text "/MZ/" and the code in its place. Used by
// the notifications by text message; the hourly job removes old codes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// The lock of the time-based counter and the short links' numbers.
std::mutex& TimeCounterLock();

// Stores linkPath under a new code: true with out "/MZ/" and the code; false
// with out empty when Dunmer is missing, lacks the short-link calls, or no
// free code was found in five tries.
[[nodiscard]] bool ShortenURLPath(std::string_view linkPath, std::string& out);

// [PAVO] DataRetainDays, 30 when not set: how long a short link lives.
unsigned ShortLinkRetainDays();

// The eight characters of a code for the value (the alphabet "A"-"Z",
// "a"-"z", "0"-"9", "-", "."; most significant digit first).
std::string ShortLinkCode(uint64_t value);
