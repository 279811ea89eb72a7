// The "SMS Users" page (see users_page.h).
#include "config/pages/users_page.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "config/frame/config_page.h"
#include "config/pages/account_dialog.h"
#include "config/pages/settings_write.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"
#include "shared/accounts/account_edit.h"
#include "shared/encoding/password_scramble.h"
#include "shared/frame/product_title.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// The legacy TARSK.INI user name is cut to this many characters before it is copied into the
// record.
constexpr size_t kLegacyNameChars = 50;
// Group names place the limit and queue controls in their boxes on the page.
constexpr const char* kLimitsGroup = "Message Limits";
constexpr const char* kQueueGroup = "Outbound Queues";

using Option = std::optional<std::string>;

// A field read as a number, deleted when 0 or not a number.
Option NumberOrDelete(const std::string& text) {
  // strtol accepts a sign, so "-3" is kept as "-3", while "0", "" and "abc" give nullopt and the
  // key is deleted.
  const long n = std::strtol(text.c_str(), nullptr, 10);
  return n == 0 ? std::nullopt : Option(std::to_string(n));
}

// Holds the account file open from OnInit until Close. Every account action goes straight to that
// file, and only the limit and queue keys wait for ApplyKeys.
class UsersPage : public ConfigPage {
 public:
  UsersPage() : ConfigPage("SMS Users") {
    Control list;
    list.id = "users";
    list.kind = ControlKind::kList;
    // Column 0 holds the user name and column 1 the full name; SelectedName, Reselect and Delete
    // read column 0.
    list.columns = {ListColumn{"", 0}, ListColumn{"", 0}};
    list.multiSelect = true;
    // List edits do not mark the page changed, because account changes are already written when
    // they happen.
    list.marksChange = false;
    Add(std::move(list));
    for (const auto& [id, label] : {std::pair{"edit", "Edit"}, std::pair{"add", "Add"}, std::pair{"delete", "Delete"},
                                    std::pair{"stats", "Stats"}})
      Add(ButtonControl(id, label));
    Add(CheckBoxControl("limits", "Enable message sending limits on user accounts", false, kLimitsGroup));
    Add(EditControl("limitDay", "Max messages per day:", "", 10, kLimitsGroup));
    Add(EditControl("limitMonth", "Max messages per month:", "", 10, kLimitsGroup));
    Add(CheckBoxControl("separateQueues", "Separate outbound message queues for each user", true, kQueueGroup));
    Add(EditControl("queueThreshold", "User Queue Size Threshold:", "", 10, kQueueGroup));
  }
  // Close nulls file_, so calling it from both OnDestroy and the destructor closes the file once.
  ~UsersPage() override { Close(); }

  void OnInit() override {
    // A failed open leaves file_ null; every account action then returns at once and the list
    // stays empty.
    if (SMSOpenUserFile(&file_, SMS_USERFILE_READWRITE) == 0) file_ = nullptr;
    // Migration runs before Refresh, so a migrated account is listed on first show.
    MigrateLegacyAccount();
    Refresh();
    At("users").selected = At("users").rows.empty() ? -1 : 0;
    const SettingPlace place = tarsk::Place();
    const std::string day = RawSetting(place, tarsk::row::defaultMsgLimitPerDay);
    const std::string month = RawSetting(place, tarsk::row::defaultMsgLimitPerMonth);
    SetText("limitDay", day);
    SetText("limitMonth", month);
    // Ticked only when both the day and month keys hold a value.
    SetChecked("limits", !day.empty() && !month.empty());
    SetChecked("separateQueues", config::IsYes(RawSetting(place, tarsk::row::separateUserQueues)));
    const long threshold = std::strtol(RawSetting(place, tarsk::row::userQueueThreshold).c_str(), nullptr, 10);
    // A missing or zero threshold shows "Default". On apply strtol reads that as 0, so the key is
    // deleted rather than written.
    SetText("queueThreshold", threshold != 0 ? std::to_string(threshold) : "Default");
    EnableControls();
  }
  // The account list is reread from the file each time the page becomes active.
  void OnSetActive() override { Refresh(); }
  void OnDestroy() override { Close(); }

  // The list's keys: Insert adds, Delete deletes, typed characters find the
  // first account beginning with them (by the account file's own order).
  void Perform(const std::string& id, CommandKind kind, const std::string& value) override {
    // The base handling runs first; only the users list gets the extra keys.
    ConfigPage::Perform(id, kind, value);
    if (id != "users") return;
    if (kind == CommandKind::kKey && value == "Insert") {
      AddAccount();
    } else if (kind == CommandKind::kKey && value == "Delete") {
      Delete();
    } else if (kind == CommandKind::kFind && file_ != nullptr && !value.empty()) {
      Control& list = At("users");
      const int row = SMSFindFirstUserRecord(file_, value.c_str(), nullptr);
      // A negative or out-of-range row from the file search leaves the selection as it was. This
      // relies on list rows matching record numbers, which Refresh keeps.
      if (row < 0 || static_cast<size_t>(row) >= list.rows.size()) return;
      list.selected = row;
      list.selection.clear();
      // Scrolls to the start of the row's page, e.g. with 10 rows a page, row 23 gives firstRow
      // 20.
      list.firstRow = static_cast<size_t>(row) - static_cast<size_t>(row) % kListPageRows;
    }
  }

  void OnCommand(const std::string& id, CommandKind kind) override {
    // Activating a list row (such as a double-click) edits it; every other command needs a click.
    if (id == "users" && kind == CommandKind::kActivate) return Edit();
    if (kind != CommandKind::kClick) return;
    if (id == "edit") {
      Edit();
    } else if (id == "add") {
      AddAccount();
    } else if (id == "delete") {
      Delete();
    } else if (id == "stats") {
      // Stats uses only the focused row, even when several rows are selected.
      const std::string name = SelectedName();
      if (name.empty()) return;
      StatisticsDialog dialog(name);
      (void)port().Modal(dialog);
    } else if (id == "limits" || id == "separateQueues") {
      EnableControls();
    }
  }

  int ApplyKeys() override {
    const SettingPlace place = tarsk::Place();
    const bool limits = Checked("limits");
    const bool queues = Checked("separateQueues");
    const std::vector<IniChange> changes = {
        SettingChange(place, tarsk::row::defaultMsgLimitPerDay, limits ? NumberOrDelete(Text("limitDay")) : std::nullopt),
        SettingChange(place, tarsk::row::defaultMsgLimitPerMonth,
                      limits ? NumberOrDelete(Text("limitMonth")) : std::nullopt),
        SettingChange(place, tarsk::row::separateUserQueues, queues ? "Yes" : "No"),
        SettingChange(place, tarsk::row::userQueueThreshold,
                      queues ? NumberOrDelete(Text("queueThreshold")) : std::nullopt),
    };
    // A failed write keeps the user on this page.
    return WriteSettingChanges(*this, place.file, changes) ? kApplyNoError : kApplyInvalidNoChangePage;
  }

 private:
  void Close() {
    if (file_ != nullptr) SMSCloseUserFile(file_);
    file_ = nullptr;
  }

  void EnableControls() {
    Enable("limitDay", Checked("limits"));
    Enable("limitMonth", Checked("limits"));
    Enable("queueThreshold", Checked("separateQueues"));
  }

  // An account kept in TARSK.INI before there was an account file.
  void MigrateLegacyAccount() {
    // Migration only runs into an open, empty account file, so it happens at most once per file.
    if (file_ == nullptr || SMSGetRecordCount(file_) != 0) return;
    const SettingPlace place = tarsk::Place();
    const std::string name = RawSetting(place, tarsk::row::WebUserName).substr(0, kLegacyNameChars);
    if (!name.empty()) {
      const std::string password =
          UnscramblePassword(kPasswordScrambleKey, RawSetting(place, tarsk::row::WebPass));
      // Zero-filled so that each copied text stays terminated: copy writes at most size - 1
      // characters and the last byte stays 0.
      GatewayUserRecord r{};
      const auto copy = [](char* field, size_t size, const std::string& text) {
        const size_t n = std::min(text.size(), size - 1);
        std::copy_n(text.data(), n, field);
      };
      copy(r.userName, sizeof r.userName, name);
      copy(r.fullName, sizeof r.fullName, name);
      copy(r.password, sizeof r.password, password);
      (void)SMSAddUser(file_, &r);  // the count below tells
    }
    // The legacy keys are deleted only if the file now holds an account; if SMSAddUser failed,
    // they stay for a later attempt.
    if (SMSGetRecordCount(file_) > 0) {
      (void)WriteSettingChanges(*this, place.file,
                                {SettingChange(place, tarsk::row::WebUserName, std::nullopt),
                                 SettingChange(place, tarsk::row::WebPass, std::nullopt)});
    }
  }

  // The list read again from the file; the selection kept where it can be.
  void Refresh() {
    std::vector<std::vector<std::string>> rows;
    // With no file, or a negative count, no rows are read and the list is emptied.
    const int count = file_ != nullptr ? SMSGetRecordCount(file_) : 0;
    rows.reserve(static_cast<size_t>(std::max(count, 0)));
    GatewayUserRecord r{};
    for (int i = 0; i < count; ++i) {
      if (SMSGetUserRecord(file_, i, &r) == 0) {
        // A placeholder instead of skipping keeps row i equal to record i, which the
        // typed-character search depends on.
        rows.push_back({"", ""});  // gone meanwhile: an empty line until the next refresh
        continue;
      }
      rows.push_back({RECORD_TEXT(r, userName), RECORD_TEXT(r, fullName)});
    }
    ReplaceRows(At("users"), std::move(rows));
  }

  std::string SelectedName() const {
    const Control* list = Find("users");
    const int i = list->selected;
    // Returns "" when nothing valid is selected; callers treat "" as no selection.
    return i < 0 || static_cast<size_t>(i) >= list->rows.size() ? std::string() : list->rows[i][0];
  }

  void Edit() {
    const std::string name = SelectedName();
    if (file_ == nullptr || name.empty()) return;
    GatewayUserRecord record{};
    // The record is looked up by name, so an account removed meanwhile just does nothing.
    if (SMSFindUserRecord(file_, name.c_str(), &record) == 0) return;
    AccountDialog dialog(file_, record);
    // The dialog may have renamed the account, so the new name from its record is reselected.
    if (port().Modal(dialog) == kIdOk) Reselect(RECORD_TEXT(dialog.record(), userName));
  }

  void AddAccount() {
    if (file_ == nullptr) return;
    // A zero-filled record starts a new account.
    AccountDialog dialog(file_, GatewayUserRecord{});
    if (port().Modal(dialog) == kIdOk) Reselect(RECORD_TEXT(dialog.record(), userName));
  }

  void Reselect(const std::string& name) {
    Refresh();
    Control& list = At("users");
    for (size_t i = 0; i < list.rows.size(); ++i)
      if (TextEqualsNoCase(list.rows[i][0], name)) list.selected = static_cast<int>(i);
    list.selection.clear();
  }

  void Delete() {
    Control& list = At("users");
    const std::vector<int> rows = ChosenRows(list);
    if (file_ == nullptr || rows.empty()) return;
    const std::string question =
        rows.size() == 1 ? std::string("Delete User?") : "Delete " + std::to_string(rows.size()) + " users?";
    if (port().Box(BoxRequest{question, kProductTitle, BoxButtons::kYesNo, BoxIcon::kQuestion, 0}) != kIdYes) return;
    std::vector<std::string> names;
    // Names are collected before any deletion, because deleting shifts the rows that later indices
    // point to.
    for (int row : rows)
      if (static_cast<size_t>(row) < list.rows.size()) names.push_back(list.rows[row][0]);
    for (const std::string& name : names) {
      GatewayUserRecord record{};
      // By the name as stored: the folder and key of exactly that account.
      if (name.empty() || SMSFindUserRecord(file_, name.c_str(), &record) == 0) continue;
      (void)DeleteAccount(file_, RECORD_TEXT(record, userName));  // gone meanwhile: nothing to do
    }
    list.selection.clear();
    Refresh();
    // Clamps the old selection to the shorter list, e.g. selected 5 with 4 rows left gives 3, or
    // -1 when none are left.
    list.selected = list.rows.empty() ? -1 : std::min(list.selected, static_cast<int>(list.rows.size()) - 1);
  }

  // Owned by the page: opened in OnInit and closed by Close.
  SMSUserFileHandle file_ = nullptr;
};

}  // namespace

std::unique_ptr<FormModel> MakeUsersPage() { return std::make_unique<UsersPage>(); }
