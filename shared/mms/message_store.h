// The message store both services share under [PAVO] DataDir: day and hour
// folders, each message's files named by eight hex digits, and the four forms
// of a message's id. Every routine that takes a message path, id or record
// name from outside goes through the checks here. Used by the centre's
// delivery engine, web server, route workers and maintenance, and by the
// gateway's multimedia submission.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_publish.h"

struct SYSTEMTIME;

// Where a stored message lies: the local date and hour of acceptance and its
// number, with "a" for the gateway's own messages.
struct StorePath {
  int year = 0, month = 0, day = 0, hour = 0;
  uint32_t number = 0;
  bool gateway = false;

  // "yyyymmdd/hh/XXXXXXXX" (with "a" for the gateway's)
  std::string Text() const;
  // "yyyymmdd/hh/" and the eight digits, without the "a"
  std::string Stem() const;
  // The external form: Text() + "@" + host.
  std::string External(std::string_view host) const;
  // The compact link: the year after its leading "2" as "%02X", the month as
  // one hex digit, day and hour as one base-62 digit each, the eight digits.
  std::string Compact() const;
  // The provider form: Text() with dots for slashes.
  std::string Provider() const;
};

StorePath MakeStorePath(const SYSTEMTIME& local, uint32_t number);

// The store path of a message path, id or file name from outside: one leading
// "/" or "\" is skipped, then only "yyyymmdd/hh/XXXXXXXX" with an optional "a"
// and an optional extension (".MMS", ".WML", ".HTM", ".INI", ".HDR" or a page
// template's: up to five letters and digits) is taken. Anything else, such as
// "../../PAVO@host", names no message: nothing.
std::optional<StorePath> ParseStorePath(std::string_view text);
// The same for the external form (the last "@"); the host part is handed back.
std::optional<StorePath> ParseExternalMessageID(std::string_view id, std::string* host);
std::optional<StorePath> ParseCompactLink(std::string_view link);
std::optional<StorePath> ParseProviderMessageID(std::string_view id);

// A pending record's name, "%02u/%02u/<one to six characters>" (letters,
// digits, "+" or "-"), one leading "/" or "\" skipped.
[[nodiscard]] bool IsMmsSmsRecordName(std::string_view name);

// "0"-"9" -> 0-9, "A"-"Z" -> 10-35, "a"-"z" -> 36-61, anything else 0.
int Base62DigitValue(char c);
// The inverse for 0 to 61; anything else "0".
char Base62Digit(int value);

// The store's root, [PAVO] DataDir (created, ending in "/").
std::string MessageStoreRoot();
// The whole path of a message's file: the root, Text() and the extension
// (".INI", ".MMS", ...).
std::string MessageFilePath(const StorePath& path, std::string_view extension);

struct StoredMMS {
  std::string path;      // the whole path
  std::string relative;  // below the store root, "yyyymmdd/hh/XXXXXXXXa.MMS"
  FlushTicket ticket = kNothingToFlush;
};

// The gateway's messages for the centre's web server to serve: publishes the
// PDU whole under a new name (the local date and hour, a fresh id), never
// replacing a file the web server may be serving; the folders are made when
// missing. Nothing when it cannot be written.
std::optional<StoredMMS> PublishStoredMMSFile(std::span<const uint8_t> pdu);
