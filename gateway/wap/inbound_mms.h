// A received multimedia message turned into files for applications: a header
// file "<8 hex digits>.hdr" in the inbound MMS directory (the message's header
// lines and one group of lines per part) and a directory of the same name
// holding one file per body part; then the application configured in
// ReceiveMMSCallback is told the header file's name. Used by the inbound MMS
// thread and the inbound SMS threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// recipient: the notification's To text (up to 149 characters); when not
// empty it is the only To line. notification: the m-notification-ind that
// announced the message, whose fields fill in what the retrieved PDU lacks.
// retrieved: the m-retrieve-conf itself (the HTTP headers before it already
// left out); without it only the header file is written. False when the
// header file could not be created, or its files could not be made durable;
// otherwise the callback has been started. headerPath, when given, gets the
// header file's path.
[[nodiscard]] bool ParseInboundMMS(std::string_view recipient, std::span<const uint8_t> notification,
                                   std::optional<std::span<const uint8_t>> retrieved,
                                   std::string* headerPath = nullptr);

