// The gateway account pages of the administration: the list, the edit page
// with its limits and statistics, the delete confirmation, and the form
// handler that saves, renames and deletes accounts in Dorvane's account file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gateway/web/admin_account_forms.h"
#include "gateway/web/admin_account_lines.h"
#include "gateway/web/admin_frame.h"
#include "gateway/web/admin_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/http/form_rows.h"
#include "shared/accounts/account_edit.h"
#include "shared/accounts/account_names.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

// Debug-log tag of the account form handler.
constexpr const char* kTag = "ProcessAdminRequestPostSMSUsers";
// Every form on the account pages posts here, and the edit and delete pages use it as their quit
// address.
constexpr const char* kPostUrl = "/ADMIN/SMSUSERS";
// The most characters read from each field that holds a name, password or list entry; ReadForm
// cuts the new name further to the record's width.
constexpr size_t kNameField = 249;

// X(member, "Name", maxChars, Rule): the fields of the account pages' forms.
#define ACCOUNT_FORM_ROWS(X)                                          \
  X(group, "SMSUserGroup", 31, FormDecimal)                           \
  X(definedUsers, "DefinedSMSUsers", kNameField, FormList)            \
  X(usersToDelete, "SMSUsersToDelete", kNameField, FormList)          \
  X(oldName, "OldUserName", kNameField, FormText)                     \
  X(newName, "NewUserName", kNameField, FormText)                     \
  X(password, "Password", kNameField, FormText)                       \
  X(confirmPassword, "ConfirmPassword", kNameField, FormText)         \
  X(fullName, "FullName", kNameField, FormText)                       \
  X(forcedSender, "ForcedSenderAddress", 19, FormText)                \
  X(restrictAddresses, "RestrictIPAddress", 49, FormText)             \
  X(webLogin, "EnableWebLogin", 15, FormYesNo)                        \
  X(smppLogin, "EnableSmppLogin", 15, FormYesNo)                      \
  X(smtpLogin, "EnableSmtpLogin", 15, FormYesNo)                      \
  X(credit, "EnableCreditBalance", 15, FormYesNo)                     \
  X(recipients, "RecipientAddresses", 32783, FormText)                \
  X(throttle, "ThrottleSpeed", 9, FormText)                           \
  X(webOptions, "WebOptions", 31, FormDecimal)                        \
  X(limitDefault, "MessageLimitDefault", 15, FormText)                \
  X(limitPerDay, "MessageLimitPerDay", 31, FormDecimal)               \
  X(limitPerMonth, "MessageLimitPerMonth", 31, FormDecimal)           \
  X(creditsToAdd, "CreditsToAdd", 31, FormDecimal)                    \
  X(confirmDelete, "ConfirmDeleteSMSUser", 1, Action)                 \
  X(deleteUser, "DeleteSMSUser", 1, Action)                           \
  X(cancel, "EditSMSUserCancel", 1, Action)                           \
  X(save, "SaveSMSUser", 1, Action)                                   \
  X(edit, "EditSMSUser", 1, Action)                                   \
  X(create, "CreateSMSUser", 1, Action)
// Builds AccountFormRows from the row list above; the handler reads it once per request.
FORM_ROWS(AccountFormRows, ACCOUNT_FORM_ROWS);

// The account file, closed when the page is done with it.
class UserFile {
 public:
  // open_ is set only when SMSOpenUserFile returns non-zero; on failure the handle is never
  // closed.
  explicit UserFile(uint32_t access) { open_ = SMSOpenUserFile(&handle_, access) != 0; }
  // Closes on every return path of the enclosing scope, so early returns from the page code never
  // leave the file open.
  ~UserFile() {
    if (open_) SMSCloseUserFile(handle_);
  }
  // Copying is refused so that each open is closed exactly once.
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  bool open() const { return open_; }
  SMSUserFileHandle handle() const { return handle_; }
  // False when the file did not open or the name is empty, so callers need no separate open check.
  bool Find(const std::string& name, GatewayUserRecord& record) const {
    return open_ && !name.empty() && SMSFindUserRecord(handle_, name.c_str(), &record) != 0;
  }

 private:
  SMSUserFileHandle handle_ = nullptr;
  bool open_ = false;
};

// Record fields need not end in a NUL; strnlen stops at width, so a 4-wide field holding "abcd"
// gives "abcd".
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// Reads up to SMSGetRecordCount records, stopping at the first failed read; the file closes when
// the UserFile leaves scope, on both paths.
std::vector<ListedAccount> ReadAccounts() {
  std::vector<ListedAccount> accounts;
  UserFile file(SMS_USERFILE_READ);
  if (!file.open()) return accounts;
  const int count = SMSGetRecordCount(file.handle());
  for (int i = 0; i < count; ++i) {
    GatewayUserRecord r{};
    if (!SMSGetUserRecord(file.handle(), i, &r)) break;
    accounts.push_back({FieldText(r.userName, sizeof r.userName), FieldText(r.fullName, sizeof r.fullName)});
  }
  return accounts;
}

// Reads every account, picks the group to show with the selected name in view, fills that group's
// lines and names, and sends SMSUSERS.HTM with error as its message.
void ShowList(WebRequestContext& context, size_t startGroup, const std::string& selected, const std::string& error) {
  const std::vector<ListedAccount> accounts = ReadAccounts();
  const size_t start = ChooseStartGroup(accounts, kGatewayAccountGroups, startGroup, selected);
  page::Fill fill;
  AddGroupLines(fill, accounts, kGatewayAccountGroups, start, "SMSUserGroupText", "SMSUserGroupTop");
  AddNameLines(fill, accounts, kGatewayAccountGroups, start, selected, "DefinedSMSUsers");
  (void)SendAdminPage(context, {"SMSUSERS.HTM", kPostUrl, "/ADMIN", error, AdminNotFound::kNotFound}, fill);
}

// What the edit page shows, and what a save reads from the form.
struct AccountForm {
  // The values the edit page shows and a save reads; an empty oldName marks an account not yet
  // stored.
  std::string oldName, newName, password, fullName, forcedSender, restrictAddresses, recipients, throttle;
  // A new account, shown from AccountForm{}, starts with web login and credit on and SMPP and SMTP
  // login off.
  bool webLogin = true, smppLogin = false, smtpLogin = false, credit = true;
  // 0 shows as the Advanced option, the same as 176.
  unsigned webOption = 0;
  uint32_t day = 0, month = 0;
};

void ShowEdit(WebRequestContext& context, size_t startGroup, const AccountForm& f, const std::string& message) {
  const TarskSettings& settings = TarskStartSettings();
  page::Fill edit;
  // Fills a check box's CHECKED marker when its option is on.
  auto checked = [](bool on) { return on ? "CHECKED" : ""; };
  edit.Text("SMSUserGroupTop", std::to_string(startGroup));
  edit.Text("OldUserName", f.oldName);
  edit.Text("NewUserName", f.newName);
  edit.Text("Password", f.password);
  edit.Text("FullName", f.fullName);
  edit.Text("ForcedSenderAddress", f.forcedSender);
  edit.Text("RestrictIPAddress", f.restrictAddresses);
  edit.Text("RecipientAddresses", f.recipients);
  edit.Text("ThrottleSpeed", f.throttle);
  AddLimits(edit, settings.defaultMsgLimitPerDay, settings.defaultMsgLimitPerMonth, f.day, f.month);
  edit.Text("CheckedIfEnableWebLogin", checked(f.webLogin));
  edit.Text("CheckedIfEnableSmppLogin", checked(f.smppLogin));
  edit.Text("CheckedIfEnableSmtpLogin", checked(f.smtpLogin));
  edit.Text("CheckedIfEnableCreditBalance", checked(f.credit));
  // Each web option fills its SELECTED marker: 0 or 176 selects Advanced, and 177 to 180 select
  // the other four, so any other value selects none.
  const struct {
    const char* field;
    bool selected;
  } options[] = {
      {"SelectedIfSMSWebOptionsAdvanced", f.webOption == 0 || f.webOption == 176},
      {"SelectedIfSMSWebOptionsTextOnly", f.webOption == 177},
      {"SelectedIfSMSWebOptionsSMSMMS", f.webOption == 178},
      {"SelectedIfSMSWebOptionsSMSWAPMM", f.webOption == 179},
      {"SelectedIfSMSWebOptionsSMSMMSWAPMM", f.webOption == 180},
  };
  for (const auto& o : options) edit.Text(o.field, o.selected ? "SELECTED" : "");
  // With credit off, the balance reads "unlimited"; with credit on, it is the stored balance, or
  // "0" for an account that has no name yet.
  std::string balance = "unlimited";
  // The stored name is used when there is one, so a rename still shows the balance held under the
  // old name.
  const std::string& creditName = f.oldName.empty() ? f.newName : f.oldName;
  if (f.credit) balance = creditName.empty() ? "0" : std::to_string(CheckUserCredit(creditName, nullptr, 0, true));
  edit.Text("CreditBalance", balance);
  // A new account starts with the balance on and nothing in it: say why its messages are refused.
  const bool empty = f.credit && !balance.empty() && (balance == "0" || balance.front() == '-');
  edit.Text("CreditBalanceNote", empty ? " (no credits: messages are refused until credits are added or the box is "
                                         "unticked)"
                                       : "");

  bool statistics = false;
  std::function<std::string(int)> fileOfYear;
  if (!f.oldName.empty()) {
    // Statistics only of an account that owns its folder: another's would be shown.
    const std::string folder = GetUsersDirectory(f.oldName);
    statistics = IsStorableAccountName(f.oldName) && CountMatchingFiles((folder + "*.QTA").c_str()) > 0;
    // The lambda keeps its own copy of the name.
    fileOfYear = [name = f.oldName](int year) { return QuotaFileName(name, year); };
  }
  AddStatistics(edit, statistics, fileOfYear);
  (void)SendAdminPage(context, {"NEWSMSUSER.HTM", kPostUrl, kPostUrl, message, AdminNotFound::kNotFound}, edit);
}

// Lists the entries selected in the list, each cut at its dash, with empty results dropped, as
// SMSUsersToDelete lines for DELSMSUSER.HTM; the confirming post sends them back.
void ShowDeleteConfirmation(WebRequestContext& context, const AccountFormRows& rows, size_t startGroup,
                            const std::string& error) {
  std::vector<std::string> names;
  for (const std::string& value : rows.definedUsers) {
    std::string name = CutAtDash(value);
    if (!name.empty()) names.push_back(std::move(name));
  }
  page::Fill fill;
  fill.Text("SMSUserGroupTop", std::to_string(startGroup));
  AddTextLines(fill, "SMSUsersToDelete", names);
  (void)SendAdminPage(context, {"DELSMSUSER.HTM", kPostUrl, kPostUrl, error, AdminNotFound::kNotFound}, fill);
}

// Both names are set to the stored one, so a save that keeps the name is not a rename; recipients
// and the credit switch are read from outside the record, by name.
AccountForm FormOfRecord(const GatewayUserRecord& r) {
  AccountForm f;
  f.oldName = f.newName = FieldText(r.userName, sizeof r.userName);
  f.password = FieldText(r.password, sizeof r.password);
  f.fullName = FieldText(r.fullName, sizeof r.fullName);
  f.forcedSender = FieldText(r.forcedSender, sizeof r.forcedSender);
  f.restrictAddresses = FieldText(r.allowedAddresses, sizeof r.allowedAddresses);
  f.throttle = FieldText(r.speedLimit, sizeof r.speedLimit);
  // The record stores web login as a disabled flag, so the meaning is inverted here and again in
  // RecordOfForm.
  f.webLogin = r.webLoginDisabled == 0;
  f.smppLogin = r.smppLoginEnabled != 0;
  f.smtpLogin = r.smtpLoginEnabled != 0;
  f.webOption = r.webMenuOptions;
  f.day = r.messagesPerDay;
  f.month = r.messagesPerMonth;
  f.recipients = AccountRoutingPatterns(f.oldName);
  f.credit = HasUserCredit(f.oldName) != 0;
  return f;
}

// Builds a zeroed record from the form, cutting each text to its field's width; recipients and
// credit are not part of the record, and SaveAccount stores them afterwards.
GatewayUserRecord RecordOfForm(const AccountForm& f) {
  GatewayUserRecord r{};
  CopyBounded(r.userName, f.newName, sizeof r.userName);
  CopyBounded(r.fullName, f.fullName, sizeof r.fullName);
  CopyBounded(r.password, f.password, sizeof r.password);
  r.messagesPerDay = f.day;
  r.messagesPerMonth = f.month;
  r.webLoginDisabled = f.webLogin ? 0 : 1;
  r.smppLoginEnabled = f.smppLogin ? 1 : 0;
  r.smtpLoginEnabled = f.smtpLogin ? 1 : 0;
  // ReadForm already keeps webOption within a byte, so this narrowing loses nothing for a posted
  // form.
  r.webMenuOptions = static_cast<uint8_t>(f.webOption);
  CopyBounded(r.forcedSender, f.forcedSender, sizeof r.forcedSender);
  CopyBounded(r.allowedAddresses, f.restrictAddresses, sizeof r.allowedAddresses);
  CopyBounded(r.speedLimit, f.throttle, sizeof r.speedLimit);
  return r;
}

// Copies the posted form into an AccountForm; nothing here is validated, which is left to
// SaveAccount.
AccountForm ReadForm(const AccountFormRows& rows) {
  AccountForm f;
  f.oldName = rows.oldName;
  // Everything below goes by the name as the record keeps it.
  f.newName = rows.newName.substr(0, sizeof(GatewayUserRecord::userName) - 1);
  f.password = rows.password;
  f.fullName = rows.fullName;
  f.forcedSender = rows.forcedSender;
  f.restrictAddresses = rows.restrictAddresses;
  f.webLogin = rows.webLogin;
  f.smppLogin = rows.smppLogin;
  f.smtpLogin = rows.smtpLogin;
  f.credit = rows.credit;
  f.recipients = rows.recipients;
  f.throttle = rows.throttle;
  // Only the low byte is kept: a posted 433 becomes 433 & 0xFF = 177.
  f.webOption = static_cast<unsigned>(rows.webOptions) & 0xFF;
  // When the default-limit field is sent, the posted limits are ignored and day and month stay 0.
  if (rows.limitDefault.empty()) {
    f.day = static_cast<uint32_t>(rows.limitPerDay);
    f.month = static_cast<uint32_t>(rows.limitPerMonth);
  }
  return f;
}

// All checks run before anything is written. Then come the record (with any rename), the recipient
// patterns and the credit, in that order; each failure after the record is stored shows the edit
// page for the new name.
void SaveAccount(WebRequestContext& context, const AccountFormRows& rows, size_t startGroup) {
  AccountForm f = ReadForm(rows);
  const int64_t creditsToAdd = rows.creditsToAdd;
  const std::string& confirm = rows.confirmPassword;
  // The comparison ignores case, so changing only the case of a name is not a rename.
  const bool renamed = !f.oldName.empty() && !TextEqualsNoCase(f.oldName, f.newName);

  if (f.newName.empty()) return ShowEdit(context, startGroup, f, "User name is required");
  if (!IsStorableAccountName(f.newName))
    return ShowEdit(context, startGroup, f,
                    "User name may not be \".\" or \"..\", begin with a blank or \";\", or hold \"/\", \"\\\", \"=\", "
                    "\"[\", \"]\" or a control character");
  if (!TextEqualsNoCase(f.password, confirm)) {
    f.password.clear();
    return ShowEdit(context, startGroup, f, "Password fields do not match");
  }
  {
    // The read-only file closes at the end of this block, before the read-write open below.
    UserFile file(SMS_USERFILE_READ);
    GatewayUserRecord existing{};
    // A taken name is refused only for a new or renamed account; an edit that keeps its name
    // always finds its own record.
    if ((f.oldName.empty() || renamed) && file.Find(f.newName, existing))
      return ShowEdit(context, startGroup, f, "User Name already defined");
  }
  if (HoldsControlCharacter(f.recipients))
    return ShowEdit(context, startGroup, f, "Recipient addresses may not hold a line break or control character");
  // Only a change to a stored account needs the modify password; when the check fails, nothing
  // more is sent from here.
  if (!f.oldName.empty() && !PassesModifyPassword(context)) return;

  {
    UserFile file(SMS_USERFILE_READWRITE);
    // Nothing has been written yet, so the old account is untouched when the file cannot be
    // opened.
    if (!file.open()) return ShowEdit(context, startGroup, f, "The account file could not be opened");
    GatewayUserRecord old{};
    // The old name is used as the record stores it; it stays empty for a new account or one
    // deleted since the page was shown, so the library treats the save as an add.
    const bool hadOld = !f.oldName.empty() && file.Find(f.oldName, old);
    const std::string oldName = hadOld ? FieldText(old.userName, sizeof old.userName) : std::string();
    // The "::" reaches the account library's SaveAccount; unqualified, the name would find only
    // this function.
    switch (::SaveAccount(file.handle(), oldName, RecordOfForm(f))) {
      case AccountSave::kSaved:
        break;
      case AccountSave::kFolderNotMoved:
        // This message names the new folder that is already taken.
        return ShowEdit(context, startGroup, f, "The account's folder could not be renamed: " + f.newName +
                                                    " has a folder already");
      case AccountSave::kNotSaved:
        return ShowEdit(context, startGroup, f, "The account could not be saved");
    }
  }
  // From here on the record is stored under the new name, so any later error page edits that
  // account rather than offering to create it again.
  f.oldName = f.newName;
  if (!SetAccountRoutingPatterns(f.newName, f.recipients))
    return ShowEdit(context, startGroup, f, "Recipient addresses could not be saved");
  // With credit off, nothing is added, whatever CreditsToAdd holds.
  ChangeAccountCredit(f.newName, f.credit, f.credit ? creditsToAdd : 0);
  // A credit change stays on the edit page so the new balance is shown at once.
  if (f.credit && creditsToAdd != 0) return ShowEdit(context, startGroup, f, "Credits Updated");
  ShowList(context, startGroup, f.newName, "");
}

// The file is opened read-write once per entry and closed before the next one; empty entries are
// skipped without opening it.
void DeleteAccounts(const AccountFormRows& rows) {
  for (const std::string& value : rows.usersToDelete) {
    const std::string name = CutAtDash(value);
    if (name.empty()) continue;
    UserFile file(SMS_USERFILE_READWRITE);
    GatewayUserRecord record{};
    // Only an account that exists, by its name as stored, loses its folder.
    if (!file.Find(name, record)) continue;
    (void)DeleteAccount(file.handle(), FieldText(record.userName, sizeof record.userName));  // gone meanwhile: nothing to do
  }
}

}  // namespace

// Shown from the index form: first group, nothing selected, no message.
void ShowSMSUsersPage(WebRequestContext& context) { ShowList(context, 0, "", ""); }

// Each post does one thing, tested in this order: confirmed delete, delete request, cancel, save,
// edit, create; anything else shows the list.
void ProcessAdminRequestPostSMSUsers(WebRequestContext& context) {
  WriteDebugLog(kTag, "Debug");
  const AccountFormRows rows = AccountFormRows::Read(context.form());
  // A negative or missing group becomes group 0.
  const size_t startGroup = static_cast<size_t>(std::max<int64_t>(0, rows.group));

  if (rows.confirmDelete) {
    // Both the delete password and the cross-site check must pass before any account is removed.
    if (!PassesDeletePassword(context)) return;
    if (RefuseCrossSiteRequest(context)) return;
    DeleteAccounts(rows);
    ShowList(context, startGroup, "", "");
    WriteDebugLog(kTag, "Deleted users");
    return;
  }
  // Asking to delete only shows the confirmation; nothing changes until ConfirmDeleteSMSUser comes
  // back.
  if (rows.deleteUser) {
    if (!PassesDeletePassword(context)) return;
    return ShowDeleteConfirmation(context, rows, startGroup, "");
  }
  // Cancel returns to the list with the edited name selected.
  if (rows.cancel) return ShowList(context, startGroup, rows.oldName, "");
  if (rows.save) {
    if (RefuseCrossSiteRequest(context)) return;
    return SaveAccount(context, rows, startGroup);
  }
  // Only the first selected entry is edited.
  const std::string selected = CutAtDash(rows.definedUsers.empty() ? std::string() : rows.definedUsers.front());
  if (!selected.empty() && rows.edit) {
    if (!PassesModifyPassword(context)) return;
    // Read-only: the edit page only shows the record, and the file closes when the handler
    // returns.
    UserFile file(SMS_USERFILE_READ);
    GatewayUserRecord record{};
    if (file.Find(selected, record)) return ShowEdit(context, startGroup, FormOfRecord(record), "");
    // A selection that is no longer stored falls back to the list.
    return ShowList(context, startGroup, "", "");
  }
  // An empty form with the new-account defaults of AccountForm.
  if (rows.create) return ShowEdit(context, startGroup, AccountForm{}, "");
  ShowList(context, startGroup, "", "");
}
