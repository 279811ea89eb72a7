// The account and statistics dialogs (see account_dialog.h).
#include "config/pages/account_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/pages/settings_write.h"
#include "shared/accounts/account_edit.h"
#include "shared/accounts/account_names.h"
#include "shared/accounts/account_statistics.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/frame/product_title.h"
#include "shared/frame/system_time.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kRoutingChars = 32767;
constexpr size_t kSpeedChars = 9;
constexpr uint8_t kFirstMenuByte = 0xB0;
constexpr int kMenuEntries = 5;

// Writes at most size - 1 characters and always ends the field with a terminator, so an over-long
// text is cut rather than overrunning the record. For example, "abcdef" in a 4-byte field becomes
// "abc" followed by the terminator.
void Copy(char* field, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.data(), n, field);
  field[n] = '\0';
}
#define COPY_TEXT(record, field, text) Copy((record).field, sizeof((record).field), (text))

// A field read as a positive decimal number (atoi's reading), else 0.
uint32_t Limit(const std::string& text) {
  // Unreadable, zero and negative text all give 0. For example, "12abc" reads as 12, while "-5"
  // and "" both read as 0.
  const long n = std::strtol(text.c_str(), nullptr, 10);
  return n > 0 ? static_cast<uint32_t>(std::min<long>(n, UINT32_MAX)) : 0;
}

}  // namespace

AccountDialog::AccountDialog(SMSUserFileHandle file, const GatewayUserRecord& record, bool keepName)
    : FormModel("Edit User"), file_(file), record_(record), storedName_(RECORD_TEXT(record, userName)),
      keepName_(keepName) {
  // Every control in the dialog is added with marksChange off. The lambda returns the stored
  // control so a caller can adjust it in place, as the password field's kind is set on the next
  // line.
  auto add = [&](Control c) -> Control& {
    c.marksChange = false;
    return Add(std::move(c));
  };
  // Each edit's length limit is the record field's size minus one, which leaves room for the
  // terminator that Copy writes.
  add(EditControl("userName", "User Name:", "", sizeof(record.userName) - 1));
  add(EditControl("password", "Password:", "", sizeof(record.password) - 1)).kind = ControlKind::kPassword;
  add(EditControl("fullName", "Full Name:", "", sizeof(record.fullName) - 1));
  add(CheckBoxControl("webLogin", "Enable Web Login for this user", false));
  add(ComboBoxControl("webMenu", "Web Menu Options:",
                      std::vector<std::string>(std::begin(kWebMenuOptions), std::end(kWebMenuOptions))));
  add(CheckBoxControl("smppLogin", "Enable SMPP Login for this user", false));
  add(CheckBoxControl("routing", "Route received messages to user via SMPP", false));
  add(EditControl("recipients", "Recipient address(es) to route to this user:", "", kRoutingChars));
  add(CheckBoxControl("speed", "Limit speed of receiving messages for this account", false));
  add(EditControl("speedText", "# Messages/# Seconds:", "", kSpeedChars));
  add(CheckBoxControl("smtpLogin", "Enable SMTP Login for this user", false));
  add(CheckBoxControl("useDefaults", "Use Default Message Sending Limits for this user", true));
  add(EditControl("day", "Max messages per day:", "", 10));
  add(LabelControl("today", ""));
  add(EditControl("month", "Max messages per month:", "", 10));
  add(LabelControl("thisMonth", ""));
  add(CheckBoxControl("credit", "Enable Credit Balance", false));
  add(LabelControl("balance", ""));
  add(EditControl("creditsToAdd", "Credits to add:", "", 10));
  add(EditControl("allowed", "Restrict to IP Address(es):", "", 49));
  add(EditControl("forcedSender", "Forced Sender Address:", "", 50));
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  add(std::move(ok));
  add(ButtonControl("cancel", "Cancel"));
}

void AccountDialog::OnInit() {
  const GatewayUserRecord& r = record_;
  // The name shown comes from storedName_, which OK updates after a save, rather than being read
  // from the record again.
  SetText("userName", storedName_);
  SetText("password", RECORD_TEXT(r, password));
  SetText("fullName", RECORD_TEXT(r, fullName));
  SetChecked("webLogin", r.webLoginDisabled == 0);
  // The record byte is 0xB0 plus the entry index. 0xB2 gives entry 2 ("SMS, MMS Only"), while 0xB0
  // and any byte outside 0xB1..0xB4 fall back to entry 0.
  const int menu = r.webMenuOptions > kFirstMenuByte && r.webMenuOptions < kFirstMenuByte + kMenuEntries
                       ? r.webMenuOptions - kFirstMenuByte
                       : 0;
  At("webMenu").selected = menu;
  At("webMenu").value = kWebMenuOptions[menu];
  SetChecked("smppLogin", r.smppLoginEnabled != 0);
  const std::string recipients = AccountRoutingPatterns(storedName_);
  // Routing shows as on only when SMPP login is on and the routing patterns stored for this name
  // are not empty.
  SetChecked("routing", r.smppLoginEnabled != 0 && !recipients.empty());
  SetText("recipients", recipients);
  const std::string speed = RECORD_TEXT(r, speedLimit);
  // The speed limit counts as set only when SMPP login is on and the stored text starts with a
  // digit.
  SetChecked("speed", r.smppLoginEnabled != 0 && !speed.empty() && speed[0] >= '0' && speed[0] <= '9');
  SetText("speedText", speed);
  SetChecked("smtpLogin", r.smtpLoginEnabled != 0);

  const SettingPlace place = tarsk::Place();
  const std::string defaultDay = RawSetting(place, tarsk::row::defaultMsgLimitPerDay);
  const std::string defaultMonth = RawSetting(place, tarsk::row::defaultMsgLimitPerMonth);
  // An account has limits of its own only while both defaults exist.
  defaultsSet_ = !defaultDay.empty() && !defaultMonth.empty();
  // The defaults box is checked when either default is missing or either own limit is 0. For
  // example, with defaults 100/1000 and a record of day 50, month 0, the box is checked, day shows
  // 50 and month shows 1000.
  SetChecked("useDefaults", !defaultsSet_ || r.messagesPerDay == 0 || r.messagesPerMonth == 0);
  Enable("useDefaults", defaultsSet_);
  SetText("day", r.messagesPerDay != 0 ? std::to_string(r.messagesPerDay) : defaultDay);
  SetText("month", r.messagesPerMonth != 0 ? std::to_string(r.messagesPerMonth) : defaultMonth);
  // A new account has no name yet, so its counts stay zero and nothing is read.
  const QuotaCounts counts = storedName_.empty() ? QuotaCounts{} : ReadUserQuotaCounts(storedName_);
  SetText("today", counts.today != 0 ? std::to_string(counts.today) + " today" : "");
  SetText("thisMonth", counts.month != 0 ? std::to_string(counts.month) + " this month" : "");

  const bool credit = !storedName_.empty() && HasUserCredit(storedName_) != 0;
  SetChecked("credit", credit);
  if (credit) {
    // A negative balance is shown as 0 credits.
    const int64_t balance = std::max<int64_t>(0, CheckUserCredit(storedName_, nullptr, 0, true));
    SetText("balance", std::to_string(balance) + " credits");
  }
  SetText("allowed", RECORD_TEXT(r, allowedAddresses));
  SetText("forcedSender", RECORD_TEXT(r, forcedSender));
  Enable("userName", !keepName_);
  // This runs after every check box has its stored state, so the dependent controls start enabled
  // to match.
  EnableControls();
}

void AccountDialog::EnableControls() {
  Enable("webMenu", Checked("webLogin"));
  const bool smpp = Checked("smppLogin");
  Enable("routing", smpp);
  // Recipients and the speed text need both SMPP login and their own check box; day and month are
  // editable only while defaults are off.
  Enable("recipients", smpp && Checked("routing"));
  Enable("speed", smpp);
  Enable("speedText", smpp && Checked("speed"));
  const bool own = !Checked("useDefaults");
  Enable("day", own);
  Enable("month", own);
  Enable("creditsToAdd", Checked("credit"));
  Enable("balance", Checked("credit"));
}

void AccountDialog::OnCommand(const std::string& id, CommandKind kind) {
  if (kind != CommandKind::kClick) return;
  if (id == "ok") {
    OnOk();
  } else if (id == "cancel") {
    OnCancel();
  } else {
    // Any other click, such as toggling a check box, re-derives which controls are enabled.
    EnableControls();
  }
}

bool AccountDialog::Refuse(const char* id, const std::string& text) {
  // The text is shown against the field. Every caller returns before EndDialog, so the dialog
  // stays open with nothing stored.
  RejectField(id, text, kProductTitle);
  return false;
}

void AccountDialog::OnOk() {
  // With keepName_ set, whatever is typed in the name field is ignored.
  const std::string name = keepName_ ? storedName_ : Text("userName");
  // The record starts zeroed, so fields left unset stay 0 or empty. For example, both limits stay
  // 0 while defaults are on, and so does the speed limit unless it is entered.
  GatewayUserRecord r{};
  COPY_TEXT(r, userName, name);
  COPY_TEXT(r, password, Text("password"));
  COPY_TEXT(r, fullName, Text("fullName"));
  r.webLoginDisabled = Checked("webLogin") ? 0 : 1;
  r.smppLoginEnabled = Checked("smppLogin") ? 1 : 0;
  r.smtpLoginEnabled = Checked("smtpLogin") ? 1 : 0;
  if (!Checked("useDefaults")) {
    r.messagesPerDay = Limit(Text("day"));
    r.messagesPerMonth = Limit(Text("month"));
  }
  // All checks run before SaveAccount, so a refusal leaves the account file, the credit and the
  // routing key untouched.
  if (name.empty()) {
    (void)Refuse("userName", "Field is required!");
    return;
  }
  // The name becomes a folder, a file name and an INI key.
  if (!IsStorableAccountName(name)) {
    (void)Refuse("userName",
                 "User name may not be \".\" or \"..\", begin with a blank or \";\", or hold \"/\", \"\\\", \"=\", "
                 "\"[\", \"]\" or a control character");
    return;
  }
  // The comparison ignores case, so renaming "bob" to "Bob" skips the duplicate lookup.
  if (!TextEqualsNoCase(name, storedName_)) {
    GatewayUserRecord existing{};
    if (SMSFindUserRecord(file_, name.c_str(), &existing) != 0) {
      (void)Refuse("userName", "User " + name + " is already defined.");
      return;
    }
  }
  const bool smpp = Checked("smppLogin");
  // Routing off or SMPP off gives empty recipients, so the routing key is cleared when the
  // patterns are written below.
  const std::string recipients = smpp && Checked("routing") ? Text("recipients") : std::string();
  if (HoldsControlCharacter(recipients)) {
    (void)Refuse("recipients", "Recipient addresses may not hold a line break or control character");
    return;
  }
  COPY_TEXT(r, allowedAddresses, Text("allowed"));
  COPY_TEXT(r, forcedSender, Text("forcedSender"));
  // The selection is clamped to 0..4 before 0xB0 is added; selecting entry 3 stores 0xB3.
  r.webMenuOptions = static_cast<uint8_t>(kFirstMenuByte + std::clamp(At("webMenu").selected, 0, kMenuEntries - 1));
  if (smpp && Checked("speed")) {
    const std::string speed = Text("speedText").substr(0, kSpeedChars);
    // A speed text that does not start with a digit leaves speedLimit empty, which OnInit reads
    // back as speed limit off.
    if (!speed.empty() && speed[0] >= '0' && speed[0] <= '9') COPY_TEXT(r, speedLimit, speed);
  }

  // The old name is passed so the save can rename the account and its folder.
  switch (SaveAccount(file_, storedName_, r)) {
    case AccountSave::kSaved:
      break;
    case AccountSave::kFolderNotMoved:
      (void)Refuse("userName", "The folder of user " + storedName_ + " could not be renamed: a folder named " + name +
                                   " exists already.");
      return;
    case AccountSave::kNotSaved:
      (void)Refuse("userName", "User " + name + " could not be saved to the account file.");
      return;
  }
  // The record and the name are replaced only after a successful save, so a refused rename keeps
  // the old name for the next try.
  record_ = r;
  storedName_ = name;
  // An unreadable credits figure reads as 0.
  ChangeAccountCredit(name, Checked("credit"), std::strtol(Text("creditsToAdd").c_str(), nullptr, 10));
  // A failed write is reported only when there were patterns to store; a failed clear stays
  // silent.
  if (!SetAccountRoutingPatterns(name, recipients) && !recipients.empty())
    ReportUnwrittenFile(*this, SMSIniGetFilename());
  EndDialog(kIdOk);
}

StatisticsDialog::StatisticsDialog(std::string account)
    : StatisticsDialog([account = std::move(account)](int year) { return QuotaFileName(account, year); }) {}

StatisticsDialog::StatisticsDialog(std::function<std::string(int year)> fileOfYear)
    : FormModel("Statistics"), fileOfYear_(std::move(fileOfYear)) {
  Control list;
  list.id = "lines";
  list.kind = ControlKind::kList;
  // The two columns have empty headings.
  list.columns = {ListColumn{"", 0}, ListColumn{"", 0}};
  list.marksChange = false;
  Add(std::move(list));
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  ok.marksChange = false;
  Add(std::move(ok));
}

void StatisticsDialog::OnInit() {
  Control& list = At("lines");
  char line[160];
  // The current local year is passed as the year the figures are gathered for; snprintf cuts any
  // line longer than the buffer.
  for (const StatisticsFigure& f : StatisticsFigures(fileOfYear_, GetLocalSystemTime().wYear)) {
    if (f.day != 0) {
      std::snprintf(line, sizeof line, "%s %u, %d\t%llu messages", MonthName(f.month), static_cast<unsigned>(f.day),
                    f.year, static_cast<unsigned long long>(f.count));
    } else {
      std::snprintf(line, sizeof line, "   TOTAL - %s %d\t%llu messages", MonthName(f.month), f.year,
                    static_cast<unsigned long long>(f.count));
    }
    // The tab stop splits the line into the list's two columns.
    const std::string text = line;
    const size_t tab = text.find('\t');
    list.rows.push_back({text.substr(0, tab), text.substr(tab + 1)});
  }
  // The last row is selected; an empty list gives -1.
  list.selected = static_cast<int>(list.rows.size()) - 1;
}

void StatisticsDialog::OnCommand(const std::string& id, CommandKind kind) {
  // OK and cancel both end the dialog with kIdOk.
  if (kind == CommandKind::kClick && (id == "ok" || id == "cancel")) EndDialog(kIdOk);
}
