// The edits of gateway accounts that the web administration (/ADMIN) and the
// configuration program's SMS Users page share, so that both keep one set of
// rules: a rename moves the account's folder before anything else and stops
// when it cannot; a new record is stored before the old one goes; a delete
// takes the record, the folder and the routing key; folders are touched only
// strictly inside the users root, by a name that owns its folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"

enum class AccountSave {
  kSaved,
  kFolderNotMoved,  // a rename whose folder could not move (its new folder exists): nothing changed
  kNotSaved,        // the account file refused the record: nothing changed
};

// Stores record in the open account file. storedName: the name of the
// account edited as the file keeps it, empty for a new account. A rename
// (also in case only) first moves <users>/<old> to <users>/<new>, never onto
// an existing folder; then the record is added, the old one deleted (unless
// only the case changed: the file then replaced it) and the old name's
// routing key removed.
[[nodiscard]] AccountSave SaveAccount(SMSUserFileHandle file, const std::string& storedName,
                                      const GatewayUserRecord& record);
// Deletes the account stored as name: its record, then its folder tree (only
// a folder its name owns, strictly inside the users root) and its routing
// key. False when the record could not be deleted (nothing else is then done).
[[nodiscard]] bool DeleteAccount(SMSUserFileHandle file, const std::string& name);

// The account's routing key: the recipient patterns routed to it over SMPP
// (cut at 32,767 characters), and their write (empty deletes the key; false
// when TARSK.INI refused the name or could not be written).
std::string AccountRoutingPatterns(std::string_view account);
[[nodiscard]] bool SetAccountRoutingPatterns(std::string_view account, std::string_view patterns);

// Switches the account's credit limit on or off; on, add credits are added
// under the credit file's lock (a negative number takes them away, never
// below 0).
void ChangeAccountCredit(std::string_view account, bool on, int64_t add);

// The text of a record's field (up to its NUL).
std::string RecordText(const char* field, size_t size);
#define RECORD_TEXT(record, field) RecordText((record).field, sizeof((record).field))
