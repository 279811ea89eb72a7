// The registry of link kinds: which protocol serves a link, chosen by the
// prefix of the link's name, and the library each kind binds by name at
// start. A kind lives in its own files (smpp_link.h, ucp_link.h, ...);
// adding one is those files and one row of the table in link_kinds.cpp.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "gateway/links/link_thread.h"

struct LinkKind {
  // Compared case-insensitively with the start of the link name; empty for
  // the last row, which takes every name no other row does.
  std::string_view prefix;
  std::unique_ptr<LinkBranch> (*make)(LinkThread& t);
  // Binds the kind's protocol library by name and sets its debug mode; true
  // when bound. nullptr for a kind without one.
  bool (*bindLibrary)(int debugMode);
};

// The table in order of precedence.
std::span<const LinkKind> LinkKinds();
// The kind serving the link of that name.
const LinkKind& LinkKindOf(std::string_view linkName);
// Binds every kind's library in table order; main calls it once before any
// thread starts. Absent libraries are silent: their links fail to connect.
void BindLinkLibraries(int debugMode);
