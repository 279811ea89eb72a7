// The process's open-descriptor limit: raised once at start to what the
// system allows, and read by the listener runner, which keeps a reserve of
// descriptors free for the queue, logs and outgoing links.
#pragma once

#include <cstddef>

// Raises the soft limit of open descriptors to the hard limit; returns the
// soft limit in force afterwards (unchanged when raising failed).
size_t RaiseDescriptorLimit();
// The soft limit in force now.
size_t DescriptorLimit();
