// The marked blocks of the web menu's pages: which stay for an account's web
// menu option and credit balance, and the path a menu request names. Used
// by the web menu (web_menu.cpp) and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The request target as a name in the site: up to a blank and "?", "%XX"
// decoded, "..\" and "../" removed until none is left.
std::string WebMenuPath(std::string_view target);

// Processes the blocks in their order: a kept block loses its markers, a
// dropped one its text with them; a start marker without an end marker is
// removed alone. Inside a kept AvailableCredits block the first
// "@@AvailableCredits@@" becomes the balance.
void ApplyWebMenuBlocks(std::string& text, uint8_t option, bool hasCredit, int64_t balance);
