// The multimedia user pages of the administration: the list (through
// Dunmer's indexed list when it is bound, else Pavodll's), the edit page with
// limits and statistics, the delete confirmation, and the form handler that
// finds, saves, renumbers and deletes users and their aliases in Pavodll.
#include <cstring>

#include "shared/frame/dunmer_binding.h"
#include "gateway/web/admin_account_forms.h"
#include "gateway/web/admin_account_lines.h"
#include "gateway/web/admin_frame.h"
#include "gateway/web/admin_pages.h"
#include "gateway/web/web_request.h"
#include "outside/pavodll/pavodll.h"
#include "shared/http/form_rows.h"
#include "shared/accounts/account_names.h"
#include "shared/accounts/quota.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/alerts.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/pavo_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

// Debug-log tags: kTag marks the form handler's entries, and kListTag marks the list's tracing,
// which is written only while the Dunmer entry points are bound.
constexpr const char* kTag = "ProcessAdminRequestPostUsers";
constexpr const char* kListTag = "ProcessAdminRequestUsers";
// Every form on these pages posts here, and the edit and delete pages also use it as their quit
// address, so each of their buttons comes back to ProcessAdminRequestPostUsers.
constexpr const char* kPostUrl = "/ADMIN/USERS";
// The most characters read from each field that holds a number, alias, password, name or list
// entry; SaveUser cuts the number and alias further to the record's widths.
constexpr size_t kNameField = 249;

// X(member, "Name", maxChars, Rule): the fields of the user pages' forms.
#define USER_FORM_ROWS(X)                                    \
  X(group, "UserGroup", 31, FormDecimal)                     \
  X(definedUsers, "DefinedUsers", kNameField, FormList)      \
  X(usersToDelete, "UsersToDelete", kNameField, FormList)    \
  X(oldNumber, "OldPhoneNumber", kNameField, FormText)       \
  X(newNumber, "NewPhoneNumber", kNameField, FormText)       \
  X(alias, "Alias", kNameField, FormText)                    \
  X(password, "Password", kNameField, FormText)              \
  X(confirmPassword, "ConfirmPassword", kNameField, FormText) \
  X(fullName, "FullName", kNameField, FormText)              \
  X(limitDefault, "MessageLimitDefault", 15, FormText)       \
  X(limitPerDay, "MessageLimitPerDay", 31, FormDecimal)      \
  X(limitPerMonth, "MessageLimitPerMonth", 31, FormDecimal)  \
  X(findText, "FindUserText", kNameField, FormText)          \
  X(confirmDelete, "ConfirmDeleteUser", 1, Action)           \
  X(deleteUser, "DeleteUser", 1, Action)                     \
  X(cancel, "EditUserCancel", 1, Action)                     \
  X(save, "SaveUser", 1, Action)                             \
  X(edit, "EditUser", 1, Action)                             \
  X(find, "FindUser", 1, Action)                             \
  X(create, "CreateUser", 1, Action)
// Builds UserFormRows from the row list above; the handler reads it once per request and then only
// tests or copies its members.
FORM_ROWS(UserFormRows, USER_FORM_ROWS);

// Record fields need not end in a NUL, so strnlen never reads past width: a 4-wide field holding
// "abcd" gives "abcd", and one holding "ab" and a NUL gives "ab".
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// The pair the list shows for a user: the stored number, then the full name.
ListedAccount Listed(const MMSUserRecord& r) {
  return {FieldText(r.userName, sizeof r.userName), FieldText(r.fullName, sizeof r.fullName)};
}

// Every user in the store's order, up to the first that cannot be read.
std::vector<ListedAccount> ReadUsers() {
  std::vector<ListedAccount> users;
  // With the Dunmer entry points bound, the list comes from its indexed user database; otherwise
  // it comes from Pavodll's user file. A failed open gives an empty list on both paths.
  if (const DunmerApi* sql = DunmerEntryPoints()) {
    if (!sql->sqlPavoOpenUserDB()) return users;
    MMSUserRecord r{};
    for (int i = 0; sql->sqlPavoGetUserRecord(i, &r, sizeof r); ++i) {
      users.push_back(Listed(r));
      // Zeroed before the next read, so a record never keeps bytes of the one before it that the
      // reader left untouched.
      r = MMSUserRecord{};
    }
    // Closed only on this path, where the open succeeded.
    sql->sqlPavoCloseUserDB();
    return users;
  }
  PavoFileHandle handle = nullptr;
  // On a failed open the handle is never closed and the list stays empty.
  if (!PavoOpenUserFile(&handle, PAVO_FILE_READ)) return users;
  MMSUserRecord r{};
  for (int i = 0; PavoGetUserRecord(handle, i, &r); ++i) {
    users.push_back(Listed(r));
    r = MMSUserRecord{};
  }
  PavoCloseUserFile(handle);
  return users;
}

// The record is zeroed first, so a failed lookup never leaves an older record behind; an empty
// number is never looked up, which lets callers pass AliasHolder's empty result straight in.
bool FindUser(const std::string& number, MMSUserRecord& record) {
  record = MMSUserRecord{};
  return !number.empty() && PavoFindUserRecord(number.c_str(), &record) != 0;
}

// The number of the user holding the alias, read into a buffer as wide as a record's number; empty
// when the alias is empty or held by no one.
std::string AliasHolder(const std::string& alias) {
  char user[sizeof(MMSUserRecord::userName)] = {};
  if (alias.empty() || !PavoFindAlias(alias.c_str(), user, sizeof user)) return {};
  return FieldText(user, sizeof user);
}

// Reads every user and picks the group to show, then fills the group lines and the names of that
// group, with selected marked, and sends USERS.HTM with error as its message and "/ADMIN" as its
// quit address.
void ShowList(WebRequestContext& context, size_t startGroup, const std::string& selected, const std::string& error) {
  const std::vector<ListedAccount> users = ReadUsers();
  // Both fills use start rather than the posted startGroup, so the group lines and the names
  // always describe the same group.
  const size_t start = ChooseStartGroup(users, kMultimediaUserGroups, startGroup, selected);
  // The begin and done entries around each fill are written only when the Dunmer entry points are
  // bound.
  const bool traced = DunmerEntryPoints() != nullptr;
  page::Fill fill;
  if (traced) WriteDebugLogF(kListTag, "Begin processing %s", "@@UserGroupText@@");
  AddGroupLines(fill, users, kMultimediaUserGroups, start, "UserGroupText", "UserGroupTop");
  if (traced) WriteDebugLogF(kListTag, "Done processing %s", "@@UserGroupText@@");
  if (traced) WriteDebugLogF(kListTag, "Begin processing %s", "@@DefinedUsers@@");
  AddNameLines(fill, users, kMultimediaUserGroups, start, selected, "DefinedUsers");
  if (traced) WriteDebugLogF(kListTag, "Done processing %s", "@@DefinedUsers@@");
  (void)SendAdminPage(context, {"USERS.HTM", kPostUrl, "/ADMIN", error, AdminNotFound::kNotFound}, fill);
}

// The values the edit page shows and SaveUser checks; an empty oldNumber marks a user not yet
// stored, and day and month stay 0 when the form sends its default-limit field.
struct UserForm {
  std::string oldNumber, newNumber, alias, password, fullName;
  uint32_t day = 0, month = 0;
};

void ShowEdit(WebRequestContext& context, size_t startGroup, const UserForm& f, const std::string& message) {
  page::Fill edit;
  edit.Text("UserGroupTop", std::to_string(startGroup));
  edit.Text("OldPhoneNumber", f.oldNumber);
  edit.Text("NewPhoneNumber", f.newNumber);
  edit.Text("Alias", f.alias);
  edit.Text("Password", f.password);
  edit.Text("FullName", f.fullName);
  // The configured defaults go in with the user's own limits, so AddLimits can fill both.
  AddLimits(edit, pavo::DefaultMsgLimitPerDay(), pavo::DefaultMsgLimitPerMonth(), f.day, f.month);
  bool statistics = false;
  std::function<std::string(int)> fileOfYear;
  // Statistics belong only to a stored user whose number IsStorableAccountName accepts; a new user
  // gets none, and fileOfYear stays empty.
  if (!f.oldNumber.empty() && IsStorableAccountName(f.oldNumber)) {
    const std::string anyYear = MMSUserQuotaFileName(f.oldNumber, 0);
    // The year-0 file name with its last five characters, "0.QTA", swapped for "*.QTA" becomes a
    // pattern for the user's quota files of any year, so one match is enough to turn statistics
    // on.
    const std::string pattern = anyYear.substr(0, anyYear.size() - std::strlen("0.QTA")) + "*.QTA";
    statistics = CountMatchingFiles(pattern.c_str()) > 0;
    // The lambda keeps its own copy of the number.
    fileOfYear = [number = f.oldNumber](int year) { return MMSUserQuotaFileName(number, year); };
  }
  AddStatistics(edit, statistics, fileOfYear);
  (void)SendAdminPage(context, {"NEWUSER.HTM", kPostUrl, kPostUrl, message, AdminNotFound::kNotFound}, edit);
}

// Both numbers are set to the stored one, so saving without touching the number is not a
// renumbering.
UserForm FormOfRecord(const MMSUserRecord& r) {
  UserForm f;
  f.oldNumber = f.newNumber = FieldText(r.userName, sizeof r.userName);
  f.alias = FieldText(r.alias, sizeof r.alias);
  f.password = FieldText(r.password, sizeof r.password);
  f.fullName = FieldText(r.fullName, sizeof r.fullName);
  f.day = r.messagesPerDay;
  f.month = r.messagesPerMonth;
  return f;
}

// Lists the entries selected in the list, each cut at its dash, with empty results dropped, as
// UsersToDelete lines for DELUSER.HTM; the confirming post sends them back.
void ShowDeleteConfirmation(WebRequestContext& context, const UserFormRows& rows, size_t startGroup) {
  std::vector<std::string> names;
  for (const std::string& value : rows.definedUsers) {
    std::string name = CutAtDash(value);
    if (!name.empty()) names.push_back(std::move(name));
  }
  page::Fill fill;
  fill.Text("UserGroupTop", std::to_string(startGroup));
  AddTextLines(fill, "UsersToDelete", names);
  (void)SendAdminPage(context, {"DELUSER.HTM", kPostUrl, kPostUrl, "", AdminNotFound::kNotFound}, fill);
}

// For each confirmed entry, the user's alias is removed first and then the user; the folder goes
// only when the user record was really deleted.
void DeleteUsers(const UserFormRows& rows) {
  for (const std::string& value : rows.usersToDelete) {
    MMSUserRecord record{};
    // Only a user that exists, by its number as stored, loses its folder.
    if (!FindUser(CutAtDash(value), record)) continue;
    const UserForm stored = FormOfRecord(record);
    // The alias is removed even when deleting the user then fails.
    if (!stored.alias.empty()) (void)PavoDeleteAlias(stored.alias.c_str());
    if (PavoDeleteUser(stored.oldNumber.c_str())) DeleteMMSUserFolder(stored.oldNumber);
  }
}

void SaveUser(WebRequestContext& context, const UserFormRows& rows, size_t startGroup) {
  UserForm f;
  f.oldNumber = rows.oldNumber;
  // The record's widths: what is checked is what is stored.
  f.newNumber = rows.newNumber.substr(0, sizeof(MMSUserRecord::userName) - 1);
  f.alias = rows.alias.substr(0, sizeof(MMSUserRecord::alias) - 1);
  // The password and full name are not cut here; CopyBounded cuts them to the record's widths when
  // the record is built.
  f.password = rows.password;
  f.fullName = rows.fullName;
  const std::string& confirm = rows.confirmPassword;
  // When the default-limit field is sent, the posted limits are ignored and day and month stay 0.
  if (rows.limitDefault.empty()) {
    f.day = static_cast<uint32_t>(rows.limitPerDay);
    f.month = static_cast<uint32_t>(rows.limitPerMonth);
  }
  // The comparison ignores case, so "abc" saved as "ABC" is not a renumbering, and the old record
  // is not deleted.
  const bool renumbered = !f.oldNumber.empty() && !TextEqualsNoCase(f.oldNumber, f.newNumber);
  MMSUserRecord old{};
  // The stored record of the old number supplies the alias the user holds now, which decides both
  // the alias check below and which alias is removed after saving.
  const bool hadOld = FindUser(f.oldNumber, old);
  const std::string oldAlias = hadOld ? FieldText(old.alias, sizeof old.alias) : std::string();

  if (f.newNumber.empty() || f.alias.empty())
    return ShowEdit(context, startGroup, f, "Phone number and alias names are required");
  if (!IsStorableAccountName(f.newNumber) || HoldsControlCharacter(f.alias))
    return ShowEdit(context, startGroup, f,
                    "Phone number may not be \".\" or \"..\", begin with a blank or \";\", or hold \"/\", \"\\\", "
                    "\"=\", \"[\", \"]\" or a control character; the alias no control character");
  if (!TextEqualsNoCase(f.password, confirm)) {
    f.password.clear();
    return ShowEdit(context, startGroup, f, "Password fields do not match");
  }
  MMSUserRecord existing{};
  // A taken number is refused only for a new or renumbered user; an edit that keeps its number
  // always finds its own record.
  if ((f.oldNumber.empty() || renumbered) && FindUser(f.newNumber, existing))
    return ShowEdit(context, startGroup, f, "Phone number already defined");
  const std::string holder = AliasHolder(f.alias);
  // An alias held by someone is refused for a new user, or for a stored user changing alias; a
  // stored user resubmitting its own alias (user 555 with "bob", sent as "BOB") passes, since the
  // holder is itself.
  if (!holder.empty() && (f.oldNumber.empty() || !TextEqualsNoCase(f.alias, oldAlias))) {
    char message[256];
    snprintf(message, sizeof message, "Alias %s already in use by %s", f.alias.c_str(), holder.c_str());
    return ShowEdit(context, startGroup, f, message);
  }
  // Only a change to a stored user needs the modify password; when the check fails, nothing more
  // is sent from here.
  if (!f.oldNumber.empty() && !PassesModifyPassword(context)) return;

  // The record starts zeroed, so bytes past each copied value are zeros.
  MMSUserRecord record{};
  CopyBounded(record.userName, f.newNumber, sizeof record.userName);
  CopyBounded(record.alias, f.alias, sizeof record.alias);
  CopyBounded(record.fullName, f.fullName, sizeof record.fullName);
  CopyBounded(record.password, f.password, sizeof record.password);
  record.messagesPerDay = f.day;
  record.messagesPerMonth = f.month;
  // The new record first: a failed save must not lose the old one.
  if (!PavoAddUser(&record)) return ShowEdit(context, startGroup, f, "The user could not be saved");
  if (hadOld) {
    const std::string oldNumber = FieldText(old.userName, sizeof old.userName);
    // The old number's record goes only on a renumbering, and its folder only when that delete
    // succeeded.
    if (renumbered && PavoDeleteUser(oldNumber.c_str())) DeleteMMSUserFolder(oldNumber);
    // The old alias is removed only when the alias changed, so a kept alias is not deleted before
    // being added again.
    if (!oldAlias.empty() && !TextEqualsNoCase(oldAlias, f.alias)) (void)PavoDeleteAlias(oldAlias.c_str());
  }
  // The alias is added after the old one is removed. If adding fails, the user record is already
  // stored under the new number, so the edit page is shown as an edit of that number.
  if (!PavoAddAlias(f.alias.c_str(), f.newNumber.c_str())) {
    f.oldNumber = f.newNumber;
    return ShowEdit(context, startGroup, f, "The alias could not be saved");
  }
  // Back to the list, with the saved user selected.
  ShowList(context, startGroup, f.newNumber, "");
}

}  // namespace

// Shown from the index form: first group, nothing selected, no message.
void ShowUsersPage(WebRequestContext& context) { ShowList(context, 0, "", ""); }

// Each post does one thing, tested in this order: confirmed delete, delete request, cancel, save,
// edit, find, create; anything else shows the list.
void ProcessAdminRequestPostUsers(WebRequestContext& context) {
  WriteDebugLog(kTag, "Debug");
  const UserFormRows rows = UserFormRows::Read(context.form());
  // A negative or missing group becomes group 0.
  const size_t startGroup = static_cast<size_t>(std::max<int64_t>(0, rows.group));

  if (rows.confirmDelete) {
    // Both the delete password and the cross-site check must pass before any user is removed.
    if (!PassesDeletePassword(context)) return;
    if (RefuseCrossSiteRequest(context)) return;
    DeleteUsers(rows);
    ShowList(context, startGroup, "", "");
    WriteDebugLog(kTag, "Deleted users");
    return;
  }
  // Asking to delete only shows the confirmation; nothing changes until ConfirmDeleteUser comes
  // back.
  if (rows.deleteUser) {
    if (!PassesDeletePassword(context)) return;
    return ShowDeleteConfirmation(context, rows, startGroup);
  }
  // Cancel returns to the list with the edited number selected.
  if (rows.cancel) return ShowList(context, startGroup, rows.oldNumber, "");
  if (rows.save) {
    if (RefuseCrossSiteRequest(context)) return;
    return SaveUser(context, rows, startGroup);
  }
  // Only the first selected entry is edited.
  const std::string selected = CutAtDash(rows.definedUsers.empty() ? std::string() : rows.definedUsers.front());
  if (!selected.empty() && rows.edit) {
    if (!PassesModifyPassword(context)) return;
    MMSUserRecord record{};
    if (FindUser(selected, record)) return ShowEdit(context, startGroup, FormOfRecord(record), "");
    // A selection that is no longer stored falls back to the list.
    return ShowList(context, startGroup, "", "");
  }
  const std::string& findText = rows.findText;
  if (!findText.empty() && rows.find) {
    MMSUserRecord record{};
    // The text is tried first as a number, then as an alias; an unknown alias gives an empty
    // holder, which FindUser refuses.
    if (FindUser(findText, record) || FindUser(AliasHolder(findText), record))
      return ShowEdit(context, startGroup, FormOfRecord(record), "");
    char message[320];
    // snprintf cuts the message at the buffer's size, so a long search text is shortened rather
    // than overflowing.
    snprintf(message, sizeof message, "User %s not found", findText.c_str());
    return ShowList(context, startGroup, "", message);
  }
  // An empty form: a new user with no number, alias or limits.
  if (rows.create) return ShowEdit(context, startGroup, UserForm{}, "");
  ShowList(context, startGroup, "", "");
}
