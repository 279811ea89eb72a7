// Where the centre's delivery engine writes the next VASP queue entry: the
// VASP queue root, in a bucket folder while bulk queueing is on. Any thread
// may ask; the route workers walk the buckets.
#pragma once

#include <string>

// GetVASPQRootDirectory, and with [PAVO] EnableBulkVASPQ (read at each call)
// a bucket "%08X/": the first call of the process names it after the time
// (seconds since 1970), and every [TARSK] MaxQDirEntries entries move on to
// the next number. The bucket folder is made by the first file written there.
std::string GetVASPQDirectory();
