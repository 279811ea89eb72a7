// Stored multimedia messages (see stored_mms_file.h).
#include "gateway/wap/stored_mms_file.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "shared/frame/system_time.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"

// Up to 100 names are tried. Each attempt takes the local time and a fresh id again, and only a
// name that already exists (EEXIST) leads to another try.
std::optional<StoredMMS> PublishStoredMMSFile(std::span<const uint8_t> pdu) {
  const std::string root = GetPavoDataDirectory();
  const std::string_view data(reinterpret_cast<const char*>(pdu.data()), pdu.size());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const SYSTEMTIME now = GetLocalSystemTime();
    char relative[64];
    std::snprintf(relative, sizeof relative, "%04d%02d%02d/%02d/%08Xa.MMS", now.wYear, now.wMonth, now.wDay,
                  now.wHour, NextUniqueID());
    StoredMMS stored;
    stored.relative = relative;
    stored.path = root + stored.relative;
    // A folder that cannot be made, or any other publish failure, ends the attempts at once.
    if (!CreateDirectoryPath(stored.path)) return std::nullopt;
    if (PublishNewFile(stored.path, data, &stored.ticket)) return stored;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}
