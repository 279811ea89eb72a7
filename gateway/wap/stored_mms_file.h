// The multimedia messages the gateway stores in the centre's data directory
// for the centre (or a phone, through the centre's web server) to take:
// "yyyymmdd/hh/XXXXXXXXa.MMS" under [PAVO] DataDir. Used by the multimedia
// submission of the web interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file_publish.h"

struct StoredMMS {
  std::string path;      // the whole path
  std::string relative;  // below the centre's data directory, "yyyymmdd/hh/XXXXXXXXa.MMS"
  FlushTicket ticket = kNothingToFlush;
};

// Publishes the PDU whole under a new name (the local date and hour, a fresh
// id), never replacing a file the web server may be serving; the folders are
// made when missing. Nothing when it cannot be written.
std::optional<StoredMMS> PublishStoredMMSFile(std::span<const uint8_t> pdu);
