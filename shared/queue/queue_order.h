// The order queue files are taken in: the links' folder scans and the queue
// walk list a folder and put it in this order.
#pragma once

#include <string_view>
#include <vector>

#include "platform/safe_open.h"

// Byte order, with the number after a name's last "-" (a segment's,
// "...-<segment>.<ext>") compared by value, so part 2 of a message leaves
// before part 10.
bool QueueNameLess(std::string_view a, std::string_view b);
// A directory's listing put in that order.
void SortInQueueOrder(std::vector<DirectoryItem>& items);
