// RFC 822 addresses as the centre reads them: the address and the display
// name of a text such as "Doe, John" <john@example.com> or
// john@example.com (John Doe), and a gateway account's index of display
// names last seen with each address (<users dir><account>/EMNAME). Used by
// the routing, the delivery engine and the mail gateway.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Both read at most 250 characters, up to the first control character at or
// below CR; bytes are taken one by one (UTF-8 has no lead bytes to step over).
std::string ExtractEMailAddress(std::string_view text);
std::string ExtractEMailName(std::string_view text);

// Stores the display name for the address (keys up to 255 characters, names
// up to 255); false when the index cannot be had or the account's name
// could leave the users' folder.
[[nodiscard]] bool AddEMailName(std::string_view account, std::string_view address, std::string_view name);
std::optional<std::string> FindEMailName(std::string_view account, std::string_view address);
