// The page that ends a submission which did not answer itself: the
// program folder's HTML\SUBMITOK.HTM filled in, else a built-in page, both
// listing the context's submit-info entries and the continue link. Sent by
// the web frame after a submission kind returns.
#pragma once

#include <string_view>

struct WebRequestContext;

// The template, found in the program folder's HTML folder without regard to case.
inline constexpr std::string_view kSubmitReplyTemplate = "SUBMITOK.HTM";
// The continue link when the request names none: back a page.
inline constexpr std::string_view kHistoryBack = "javascript:history.back()";

void SendSubmissionReply(WebRequestContext& context, std::string_view continueUrl);
