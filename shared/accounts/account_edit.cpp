// The shared account edits (see account_edit.h).
#include "shared/accounts/account_edit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shared/accounts/account_names.h"
#include "shared/accounts/credit.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/inbound_routing_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "AccountEdit";
constexpr size_t kRoutingChars = 32767;

// The account's folder when its name owns one inside the users root, else "".
std::string OwnFolder(const std::string& name) {
  return OwnFolderInside(GetUsersDirectory(), GetUsersDirectory(name), name);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Moves the folder of from to the name to; true when there was nothing to
// move. Never replaces a folder of the new name, even an empty one.
bool MoveFolder(const std::string& from, const std::string& to) {
  if (!IsStorableAccountName(to)) return false;
  const std::string source = OwnFolder(from);
  // A storable name's folder is a child of the users root by construction;
  // whatever stands there (a link too) makes the move refused.
  std::string target = GetUsersDirectory(to);
  target.pop_back();
  if (Exists(target)) {
    WriteDebugLogF(kTag, "Users directory %s exists: %s not renamed", target.c_str(), from.c_str());
    return false;
  }
  if (source.empty() || !Exists(source)) return true;
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    WriteDebugLogF(kTag, "Users directory %s not moved to %s: %s", source.c_str(), target.c_str(), strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

std::string RecordText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

AccountSave SaveAccount(SMSUserFileHandle file, const std::string& storedName, const GatewayUserRecord& record) {
  const std::string newName = RECORD_TEXT(record, userName);
  const bool renamed = !storedName.empty() && storedName != newName;
  if (renamed && !MoveFolder(storedName, newName)) return AccountSave::kFolderNotMoved;
  if (SMSAddUser(file, &record) == 0) {
    if (renamed) (void)MoveFolder(newName, storedName);  // back where it was; a failure is traced
    return AccountSave::kNotSaved;
  }
  if (renamed) {
    if (!TextEqualsNoCase(storedName, newName)) (void)SMSDeleteUser(file, storedName.c_str());
    (void)SetAccountRoutingPatterns(storedName, "");  // a name the file refuses has no key to delete
  }
  return AccountSave::kSaved;
}

bool DeleteAccount(SMSUserFileHandle file, const std::string& name) {
  if (SMSDeleteUser(file, name.c_str()) == 0) return false;
  const std::string folder = OwnFolder(name);
  if (!folder.empty()) (void)DeleteDirectoryTree(folder.c_str());  // what stays is traced by the walk
  (void)SetAccountRoutingPatterns(name, "");
  return true;
}

std::string AccountRoutingPatterns(std::string_view account) {
  if (account.empty()) return {};
  return RawSetting(inbound_routing_key::Place(), inbound_routing_key::row::Patterns, 0, account).substr(0, kRoutingChars);
}

bool SetAccountRoutingPatterns(std::string_view account, std::string_view patterns) {
  if (account.empty()) return false;
  return WriteSetting(inbound_routing_key::Place(), inbound_routing_key::row::Patterns,
                      patterns.empty() ? std::nullopt : std::optional<std::string>(patterns), 0, account);
}

void ChangeAccountCredit(std::string_view account, bool on, int64_t add) {
  if (!on) {
    DeleteUserCredit(account);
    return;
  }
  CreateUserCredit(account);
  if (add == 0) return;
  const auto amount = static_cast<int32_t>(std::clamp<int64_t>(add, -INT32_MAX, INT32_MAX));
  (void)CheckUserCredit(account, nullptr, -amount, false);
}
