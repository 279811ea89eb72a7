// One GET of the centre's callbacks to an operator's service (accounting,
// routing): the URL with its escaped parameters, and the exchange over a
// connection of the callback's keep-alive pool. Used by the accounting and
// routing callbacks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class KeepAlivePool;

// The multimedia family's URLs stop growing here.
constexpr size_t kCallbackURLBytes = 32768;

// The base followed by "&" when it holds a "?" already, else "?".
std::string StartCallbackURL(std::string_view base);
// name and the value URL-escaped ("%XX"); nothing for an empty value.
void AppendCallbackParameter(std::string& url, std::string_view name, std::string_view value);
// The URL cut to kCallbackURLBytes, never inside an escape.
void LimitCallbackURL(std::string& url);

// One GET with an answer awaited at most seconds of silence. With a pool,
// the connection comes from it (traced under tag) and goes back when the
// service keeps it open; a closed one is ended with its SSL session.
// True on a 2xx answer, response holding it whole.
[[nodiscard]] bool SendCallbackRequest(const std::string& url, KeepAlivePool* pool, const char* tag, int seconds,
                                       std::string& response);
