// Starting the configuration program again in place after a restart request
// of another program: the new image takes over the listening socket and the
// session's secrets, so that the browser keeps its address and cookie and
// only reloads the page (it sees a new instance in the view).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/web/ui_access.h"
#include "platform/unique_fd.h"

struct UiHandover {
  UniqueFd listening;
  UiSecrets secrets;
};

// Executes this program's file again with arguments, the socket and the
// secrets handed over; returns only when that failed.
void Relaunch(int listening, const UiSecrets& secrets, const std::vector<std::string>& arguments);

// What a previous image handed over, once (the environment forgets it, so
// that no program started later sees it); none for a fresh start.
std::optional<UiHandover> TakeUiHandover();
