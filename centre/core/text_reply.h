// The text a recipient types on the web page of a stored message, mailed
// back to the message's sender as a spool file ("RE: " and the subject).
// Called by the centre's retrieval web server.
#pragma once

#include <string_view>

// 1 when the reply was written and is durable; 0 when the path names no
// message with a status file, the recipient is not listed in it, the
// message has no sender, or the sender's quota or the pre-authorisation
// refuses. The reply is counted when the engine delivers it.
[[nodiscard]] int SendTextReply(std::string_view messagePath, std::string_view recipient, std::string_view replyText);

// The reply's mail text: the addressee's lines, From, Subject, an empty
// line and the text as given.
std::string FormatTextReplyMail(std::string_view sender, std::string_view recipient, std::string_view subject,
                                std::string_view replyText);
