// The thread registry that numbers threads for the trace log and names them
// in EXCEPT.LOG.
#pragma once

#include <string>

constexpr int kThreadSlots = 4096;
unsigned AssignThreadNumber(const char* description);
unsigned ReleaseThreadNumber();
unsigned CurrentThreadNumber();
std::string ThreadDescription(unsigned number);
void ClearThreadTable();
