// The SMPP clients dialog (see smpp_clients_dialog.h).
#include "config/pages/smpp_clients_dialog.h"

#include <algorithm>
#include <chrono>

#include "config/pages/account_dialog.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"
#include "shared/accounts/account_statistics.h"
#include "shared/accounts/credit.h"
#include "shared/frame/product_title.h"
#include "shared/text/text_util.h"

namespace {

// This caps how many distinct accounts the list holds. Once the cap is reached, connections of
// accounts not yet listed are dropped, while accounts already listed keep counting.
constexpr size_t kMaxAccounts = 10000;
// The details text is cut to this many characters before it is shown.
constexpr size_t kDetailChars = 2048;

// This builds a count with a plural "s" unless the count is exactly 1. For example, (1, "message")
// gives "1 message", while 0 or 3 give "0 messages" or "3 messages".
std::string Counted(uint64_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The account file open for one act, closed at the end of its scope.
class OpenUserFile {
 public:
  // A zero return means the file did not open, and the handle is then held as null. Every user
  // checks get() against null and gives up.
  OpenUserFile() {
    if (SMSOpenUserFile(&handle_, SMS_USERFILE_READWRITE) == 0) handle_ = nullptr;
  }
  // The file is closed only when it was opened.
  ~OpenUserFile() {
    if (handle_ != nullptr) SMSCloseUserFile(handle_);
  }
  // Copying is removed so that each opened handle is closed exactly once.
  OpenUserFile(const OpenUserFile&) = delete;
  OpenUserFile& operator=(const OpenUserFile&) = delete;
  SMSUserFileHandle get() const { return handle_; }

 private:
  SMSUserFileHandle handle_ = nullptr;
};

}  // namespace

SmppClientsDialog::SmppClientsDialog() : FormModel("SMPP Client Connections") {
  // The list has two columns: the account name, and its connection count as text.
  Control list;
  list.id = "clients";
  list.kind = ControlKind::kList;
  list.columns = {ListColumn{"", 0}, ListColumn{"", 0}};
  list.marksChange = false;
  Add(std::move(list));
  Control details = LabelControl("details", "");
  details.kind = ControlKind::kMultiline;
  details.enabled = false;
  Add(std::move(details));
  for (const auto& [id, label] : {std::pair{"stats", "User Stats"}, std::pair{"edit", "Edit User"},
                                  std::pair{"suspend", "Suspend User"}, std::pair{"ok", "OK"}, std::pair{"cancel", "Cancel"}})
    Add(ButtonControl(id, label));
  // OK is the default button.
  At("ok").defaultButton = true;
}

void SmppClientsDialog::OnInit() {
  // The list is filled once at once, so the dialog does not stay empty until the first 5-second
  // tick.
  Refresh();
  port().SetTimer(*this, kRefreshTimer, std::chrono::seconds(5));
}

void SmppClientsDialog::OnTimer(unsigned id) {
  if (id == kRefreshTimer) Refresh();
}

// The timer is stopped on destroy so that no Refresh runs on a dialog that is gone.
void SmppClientsDialog::OnDestroy() { port().KillTimer(*this, kRefreshTimer); }

// This returns the first column of the selected row. It is an empty string when nothing is
// selected or when the index lies past the rows.
std::string SmppClientsDialog::SelectedAccount() const {
  const Control* list = Find("clients");
  const int i = list->selected;
  return i < 0 || static_cast<size_t>(i) >= list->rows.size() ? std::string() : list->rows[i][0];
}

void SmppClientsDialog::Refresh() {
  // The selection is read by name before the rows are replaced, because row indexes shift when
  // accounts come or go.
  const std::string remembered = SelectedAccount();
  clients_ = LiveSmppClients();
  std::vector<std::pair<std::string, unsigned>> counted;
  for (const SmppClient& c : clients_) {
    // Accounts are merged case-insensitively, and the first spelling seen is kept. For example,
    // clients "Bob", "bob" and "Ann" give the rows "Ann / 1 connection" and "Bob / 2 connections"
    // after the sort.
    auto found = std::find_if(counted.begin(), counted.end(),
                              [&](const auto& entry) { return TextEqualsNoCase(entry.first, c.account); });
    if (found != counted.end()) {
      ++found->second;
    } else if (counted.size() < kMaxAccounts) {
      counted.emplace_back(c.account, 1);
    }
  }
  std::sort(counted.begin(), counted.end(),
            [](const auto& a, const auto& b) { return CompareTextNoCase(a.first.c_str(), b.first.c_str()) < 0; });
  std::vector<std::vector<std::string>> rows;
  for (const auto& [account, count] : counted)
    rows.push_back({account, count == 1 ? std::string("1 connection") : std::to_string(count) + " connections"});
  Control& list = At("clients");
  // When the rows are unchanged, the list, its selection and the details are left as they are.
  if (rows == list.rows) return;
  list.rows = std::move(rows);
  // The old selection is found again by name, ignoring case. If that account has disconnected,
  // nothing stays selected and the details are cleared.
  list.selected = -1;
  for (size_t i = 0; i < list.rows.size(); ++i)
    if (!remembered.empty() && TextEqualsNoCase(list.rows[i][0], remembered)) list.selected = static_cast<int>(i);
  ShowDetails();
}

// This builds the details of the selected account: its quota counts first, then one line per
// address. Each line counts the connection kinds T, S and R on that address.
void SmppClientsDialog::ShowDetails() {
  const std::string account = SelectedAccount();
  if (account.empty()) {
    (void)SetItemTextIfChanged("details", "");
    return;
  }
  const QuotaCounts counts = ReadUserQuotaCounts(account);
  std::string text;
  // The "today" part appears only when nonzero. For example, today 2 and month 9 give "2 messages
  // sent today, 9 messages sent this month".
  if (counts.today != 0) text += Counted(counts.today, "message") + " sent today, ";
  text += Counted(counts.month, "message") + " sent this month\r\n\r\nConnections:\r\n";
  std::string previous;
  for (const SmppClient& c : clients_) {
    // An entry whose address equals the address of the last line written is skipped, so adjacent
    // sessions from one address give a single line.
    if (!TextEqualsNoCase(c.account, account) || c.address == previous) continue;
    previous = c.address;
    unsigned transceivers = 0, senders = 0, receivers = 0;
    for (const SmppClient& other : clients_) {
      if (other.address != c.address || !TextEqualsNoCase(other.account, account)) continue;
      if (TextEqualsNoCase(other.kind, "T")) ++transceivers;
      if (TextEqualsNoCase(other.kind, "S")) ++senders;
      if (TextEqualsNoCase(other.kind, "R")) ++receivers;
    }
    std::string kinds;
    for (const auto& [n, what] : {std::pair{transceivers, "transceiver"}, std::pair{senders, "sender"},
                                  std::pair{receivers, "receiver"}}) {
      // Kinds with no sessions are left out. For example, two T sessions and one R session give "2
      // transceiver, 1 receiver"; these words take no plural.
      if (n == 0) continue;
      if (!kinds.empty()) kinds += ", ";
      kinds += std::to_string(n) + " " + what;
    }
    text += c.address + " - " + kinds + "\r\n";
  }
  (void)SetItemTextIfChanged("details", text.substr(0, kDetailChars));
}

void SmppClientsDialog::OnCommand(const std::string& id, CommandKind kind) {
  // A change of selection only refreshes the details. Every other command acts on clicks alone.
  if (id == "clients" && kind == CommandKind::kSelect) return ShowDetails();
  if (kind != CommandKind::kClick) return;
  if (id == "ok") {
    EndDialog(kIdOk);
  } else if (id == "cancel") {
    EndDialog(kIdCancel);
  } else if (id == "stats" && !SelectedAccount().empty()) {
    StatisticsDialog dialog(SelectedAccount());
    (void)port().Modal(dialog);
  } else if (id == "edit") {
    EditAccount();
  } else if (id == "suspend") {
    Suspend();
  }
}

// This returns silently when nothing is selected, when the account file does not open, or when the
// account has no record. The file stays open while the account dialog runs and is closed when this
// method returns.
void SmppClientsDialog::EditAccount() {
  const std::string account = SelectedAccount();
  OpenUserFile file;
  GatewayUserRecord record{};
  if (account.empty() || file.get() == nullptr || SMSFindUserRecord(file.get(), account.c_str(), &record) == 0) return;
  // The dialog stores the record under the connected account's name.
  AccountDialog dialog(file.get(), record, true);
  (void)port().Modal(dialog);
}

// Suspension clears the record's SMPP login flag and writes the record back. A failed write shows
// a box and leaves the credit untouched. Otherwise the credit is deleted and created afresh, and
// the notice is shown.
void SmppClientsDialog::Suspend() {
  const std::string account = SelectedAccount();
  OpenUserFile file;
  GatewayUserRecord record{};
  if (account.empty() || file.get() == nullptr || SMSFindUserRecord(file.get(), account.c_str(), &record) == 0) return;
  record.smppLoginEnabled = 0;
  if (SMSAddUser(file.get(), &record) == 0) {
    (void)port().Box(BoxRequest{"The account file could not be written: account " + account + " is not suspended.",
                                kProductTitle, BoxButtons::kOk, BoxIcon::kError, 0});
    return;
  }
  // A credit limit with nothing left: submissions stop even on a session that stays bound a while.
  DeleteUserCredit(account);
  CreateUserCredit(account);
  (void)port().Box(BoxRequest{kSuspendedText, kProductTitle, BoxButtons::kOk, BoxIcon::kInformation, 0});
}
