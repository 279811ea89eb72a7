// "/PROVISION": programs add, change, delete and query gateway accounts,
// multimedia users and SDK link clients, one per request, with a plain-text
// "OK" or "ERROR" answer. Shares the administration address list and
// credentials; writes the stores the administration pages write.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "gateway/web/admin_account_forms.h"
#include "gateway/web/admin_frame.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "platform/safe_open.h"
#include "shared/accounts/account_edit.h"
#include "shared/accounts/account_names.h"
#include "shared/accounts/credit.h"
#include "shared/frame/trace_log.h"
#include "shared/http/form_rows.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

// The TARSK.INI section with one key per SDK link client: the phone number, with host:port as its
// value.
constexpr const char* kSdkLinkSection = "SDKLink";

// X(member, "Name", maxChars, Rule): each value with whether it was there
// at all (also with an empty value).
#define PROVISION_ROWS(X)                                           \
  X(type, "Type", 100, Given)                                       \
  X(adminAction, "AdminAction", 100, Given)                         \
  X(action, "Action", 100, Given)                                   \
  X(phoneNumber, "PhoneNumber", 100, Given)                         \
  X(name, "Name", 100, Given)                                       \
  X(userName, "UserName", 100, Given)                               \
  X(password, "Password", 100, Given)                               \
  X(fullName, "FullName", 100, Given)                               \
  X(enableWebLogin, "EnableWebLogin", 20, Given)                    \
  X(enableSmppLogin, "EnableSmppLogin", 20, Given)                  \
  X(enableSmtpLogin, "EnableSmtpLogin", 20, Given)                  \
  X(enableCreditBalance, "EnableCreditBalance", 20, Given)          \
  X(forcedSender, "ForcedSenderAddress", 20, Given)                 \
  X(restrictIPAddress, "RestrictIPAddress", 50, Given)              \
  X(recipientAddresses, "RecipientAddresses", 32783, Given)         \
  X(creditsToAdd, "CreditsToAdd", 20, Given)                        \
  X(limitPerDay, "MessageLimitPerDay", 20, Given)                   \
  X(limitPerMonth, "MessageLimitPerMonth", 20, Given)               \
  X(limitDefault, "MessageLimitDefault", 20, Given)                 \
  X(throttle, "ThrottleSpeed", 9, Given)                            \
  X(webOptions, "WebOptions", 1023, Given)                          \
  X(ipAddress, "IPAddress", 99, Given)                              \
  X(ipPort, "IPPort", 49, Given)
FORM_ROWS(Request, PROVISION_ROWS);

// Name falls back to UserName only when Name was not sent at all; a Name sent empty stays empty.
// UserName=bob alone gives name bob.
Request ReadRequest(const HttpServerRequest& r) {
  Request q = Request::Read(r.Form());
  if (!q.name.present) q.name = q.userName;
  return q;
}

// What the request comes to: "OK" with an optional information line, or
// "ERROR" with its text; or a 401 with a realm of its own.
struct Outcome {
  // A non-empty authRealm outranks ok and text. The request is answered with a 401 for that realm
  // instead of the plain-text body.
  bool ok = true;
  std::string text;
  std::string authRealm;
};
Outcome Ok(std::string info = {}) { return {true, std::move(info), {}}; }
Outcome Error(std::string text) { return {false, std::move(text), {}}; }

// Any byte below 0x20 or DEL counts, so CR, LF and tab are caught. Bytes from 0x80, as in UTF-8,
// pass.
bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Empty is not digits, so "host:" with nothing after the colon fails IsHostAndPort.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An IPv4 address or a host name, optionally with ":" and a port.
bool IsHostAndPort(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return colon == std::string_view::npos || AllDigits(text.substr(colon + 1));
}

// Parsing stops at the first non-digit, and text without digits gives 0, so "12abc" reads as 12.
uint32_t Decimal(std::string_view text) { return static_cast<uint32_t>(std::strtoul(std::string(text).c_str(), nullptr, 10)); }

// Out-of-range values are clamped to the int32 range: "99999999999" gives 2147483647.
int32_t SignedDecimal(std::string_view text) {
  const long long v = std::strtoll(std::string(text).c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// 176 to 180 for the option names, 0 for anything else (not set).
uint8_t WebOption(std::string_view text) {
  struct Option {
    const char* name;
    uint8_t value;
  };
  constexpr Option kOptions[] = {{"Advanced", 176}, {"All", 176},     {"TextOnly", 177},    {"Text", 177},
                                 {"SMSMMS", 178},   {"SMSWAPMM", 179}, {"SMSMMSWAPMM", 180}};
  for (const Option& o : kOptions) {
    if (TextEqualsNoCase(text, o.name)) return o.value;
  }
  return 0;
}

// Copies at most N - 1 characters and always terminates, so longer values are cut silently. With N
// = 8, "abcdefghij" is stored as "abcdefg".
template <size_t N>
void Put(char (&field)[N], std::string_view value) {
  const size_t n = std::min(value.size(), N - 1);
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
}

// ---- SDK link clients -------------------------------------------------------------------

Outcome ProvisionSdkLink(const Request& q, const WebRequestContext& context) {
  if (!tarsk::SDKLinkEnabled())
    return Error("SDKLink not enabled.  Add SDKLinkEnabled=Yes under [TARSK] header of TARSK.INI");
  const std::string& action = q.action.value;
  // Add and Modify are the same write of the number's key. Delete writes a null value for that
  // key.
  const bool add = TextEqualsNoCase(action, "Add") || TextEqualsNoCase(action, "Modify");
  if (!add && !TextEqualsNoCase(action, "Delete")) return Error("Unsupported request (invalid or missing Action)");
  if (!q.phoneNumber.given()) return Error("Missing PhoneNumber in request");
  // The number becomes a key and the address a value of TARSK.INI: nothing
  // but what they name may reach the file (digits with an optional "+").
  if (!IsPhoneNumber(q.phoneNumber.value)) return Error("Invalid PhoneNumber in request");
  if (!add) {
    if (!SMSIniWriteProfileString(kSdkLinkSection, q.phoneNumber.value.c_str(), nullptr))
      return Error("Unable to update TARSK.INI");
    return Ok();
  }
  std::string address = q.ipAddress.value;
  std::string port = q.ipPort.value;
  // Without IPAddress the client's own address is used, plus its peer port when IPPort is empty
  // too. No parameters from peer port 51000 give the client address with ":51000".
  if (address.empty()) {
    address = context.clientAddress;
    if (port.empty() && context.request->PeerPort() != 0) port = std::to_string(context.request->PeerPort());
  }
  if (!IsHostAndPort(address)) return Error("Invalid IPAddress in request");
  if (!port.empty() && !AllDigits(port)) return Error("Invalid IPPort in request");
  // IPPort is appended only when the address has no port of its own, so "host:9000" with IPPort
  // 7000 stays "host:9000". An address still without a port is refused.
  if (!port.empty() && address.find(':') == std::string::npos) address += ":" + port;
  if (address.find(':') == std::string::npos) return Error("Missing IP Port number (IPPort) in request");
  if (!SMSIniWriteProfileString(kSdkLinkSection, q.phoneNumber.value.c_str(), address.c_str()))
    return Error("Unable to update TARSK.INI");
  return Ok();
}

// ---- Gateway accounts -----------------------------------------------------------------

class UserFile {
 public:
  // Opens the user file read-write for the object's life. The destructor closes it only if the
  // open succeeded, and with copying deleted it is closed once.
  UserFile() { opened_ = SMSOpenUserFile(&handle_, SMS_USERFILE_READWRITE) != 0; }
  ~UserFile() {
    if (opened_) SMSCloseUserFile(handle_);
  }
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  bool opened() const { return opened_; }
  SMSUserFileHandle handle() const { return handle_; }

 private:
  SMSUserFileHandle handle_ = nullptr;
  bool opened_ = false;
};

// Shows what CheckUserCredit returns when asked with a zero amount and the last flag set.
std::string CreditsLine(std::string_view account) {
  return "Credits=" + std::to_string(CheckUserCredit(account, nullptr, 0, true));
}

// Creates the credit record when missing, then passes the negated amount: CreditsToAdd=50 passes
// -50.
void AddCredits(std::string_view account, std::string_view amount) {
  if (!HasUserCredit(account)) CreateUserCredit(account);
  (void)CheckUserCredit(account, nullptr, -SignedDecimal(amount), false);  // adds; the balance is what counts
}

// Nothing happens when the credit record's existence already matches the wish; otherwise it is
// created or deleted.
void MatchCreditSwitch(std::string_view account, bool wanted) {
  if (wanted == (HasUserCredit(account) != 0)) return;
  if (wanted) {
    CreateUserCredit(account);
  } else {
    DeleteUserCredit(account);
  }
}

// Writes the account's inbound routing patterns, or deletes its key when they are empty.
Outcome ProvisionGatewayAccount(const Request& q) {
  // The user file is held open for the whole request, and nothing is done without it.
  UserFile file;
  if (!file.opened()) return Error("Unable to access user database");
  if (!q.name.given()) return Error("No UserName specified");
  GatewayUserRecord record{};
  Put(record.userName, q.name.value);
  // The name is read back after Put cut it to the record field, so checks, lookup and routing all
  // use the stored form of an overlong name.
  const char* name = record.userName;  // as stored: the key, the folder and the routing entry
  const std::string& action = q.adminAction.value;
  const bool add = TextEqualsNoCase(action, "Add");
  const bool modify = TextEqualsNoCase(action, "Modify");
  if (add || modify) {
    // Refused before anything is written: a name that could leave the users
    // folder or break a line of TARSK.INI, patterns that would add lines.
    if (!IsStorableAccountName(name)) return Error("Invalid UserName specified");
    if (HasControlCharacter(q.recipientAddresses.value)) return Error("Invalid RecipientAddresses specified");
  }
  GatewayUserRecord stored{};
  const bool exists = SMSFindUserRecord(file.handle(), name, &stored) != 0;

  if (add) {
    if (exists) return Error("UserName " + std::string(name) + " already defined");
    Put(record.fullName, q.fullName.value);
    Put(record.password, q.password.value);
    record.messagesPerDay = Decimal(q.limitPerDay.value);
    record.messagesPerMonth = Decimal(q.limitPerMonth.value);
    // Web login is disabled when EnableWebLogin is not given, and otherwise unless it says yes.
    record.webLoginDisabled = q.enableWebLogin.given() ? !IsYes(q.enableWebLogin.value) : 1;
    record.webMenuOptions = WebOption(q.webOptions.value);
    record.smppLoginEnabled = IsYes(q.enableSmppLogin.value) != 0;
    record.smtpLoginEnabled = IsYes(q.enableSmtpLogin.value) != 0;
    Put(record.forcedSender, q.forcedSender.value);
    Put(record.allowedAddresses, q.restrictIPAddress.value);
    Put(record.speedLimit, q.throttle.value);
    // The routing patterns are written before the record. When that fails, the request ends with
    // no record added.
    if (!SetAccountRoutingPatterns(name, q.recipientAddresses.value)) return Error("Unable to update TARSK.INI");
    (void)SMSAddUser(file.handle(), &record);  // store failures beyond the open are not reported
    MatchCreditSwitch(name, IsYes(q.enableCreditBalance.value) != 0);
    if (q.creditsToAdd.given()) AddCredits(name, q.creditsToAdd.value);
    return Ok();
  }
  if (modify) {
    // Modify starts from the stored record, or a blank one holding just the name, and overwrites
    // only what the request gives.
    if (exists) record = stored;  // else a new one: Modify creates
    Put(record.userName, name);
    if (q.fullName.given()) Put(record.fullName, q.fullName.value);
    if (q.password.given()) Put(record.password, q.password.value);
    // MessageLimitDefault=yes zeroes both limits. Otherwise per-day and per-month must both be
    // given to change either.
    if (IsYes(q.limitDefault.value)) {
      record.messagesPerDay = record.messagesPerMonth = 0;
    } else if (q.limitPerDay.given() && q.limitPerMonth.given()) {
      record.messagesPerDay = Decimal(q.limitPerDay.value);
      record.messagesPerMonth = Decimal(q.limitPerMonth.value);
    }
    if (q.enableWebLogin.given()) record.webLoginDisabled = !IsYes(q.enableWebLogin.value);
    if (q.enableSmppLogin.given()) record.smppLoginEnabled = IsYes(q.enableSmppLogin.value) != 0;
    if (q.enableSmtpLogin.given()) record.smtpLoginEnabled = IsYes(q.enableSmtpLogin.value) != 0;
    // These three use present, which holds also for a value sent empty, so sending one empty
    // clears the stored field.
    if (q.forcedSender.present) Put(record.forcedSender, q.forcedSender.value);
    if (q.restrictIPAddress.present) Put(record.allowedAddresses, q.restrictIPAddress.value);
    if (q.throttle.present) Put(record.speedLimit, q.throttle.value);
    if (const uint8_t option = WebOption(q.webOptions.value)) record.webMenuOptions = option;
    // Routing patterns change only when RecipientAddresses was sent. A write failure ends the
    // request before the record is stored.
    if (q.recipientAddresses.present && !SetAccountRoutingPatterns(name, q.recipientAddresses.value))
      return Error("Unable to update TARSK.INI");
    (void)SMSAddUser(file.handle(), &record);
    if (q.enableCreditBalance.given()) MatchCreditSwitch(name, IsYes(q.enableCreditBalance.value) != 0);
    if (q.creditsToAdd.given()) AddCredits(name, q.creditsToAdd.value);
    // The answer carries a Credits= line when the account keeps a credit balance.
    return HasUserCredit(name) ? Ok(CreditsLine(name)) : Ok();
  }
  if (TextEqualsNoCase(action, "Delete")) {
    if (!exists) return Ok();  // an unknown account is no error, and nothing of another's goes
    // Removal goes by the stored record's name, not the request's.
    const std::string storedName = stored.userName;
    (void)SMSDeleteUser(file.handle(), storedName.c_str());
    (void)SetAccountRoutingPatterns(storedName.c_str(), {});
    // Only the account's own folder, strictly inside the users folder.
    const std::string folder = GetUsersDirectory(storedName);
    if (IsStorableAccountName(storedName) && ResolvesInside(GetUsersDirectory(), folder, true))
      (void)DeleteDirectoryTree(folder.c_str());
    return Ok();
  }
  if (TextEqualsNoCase(action, "CreditCheck")) {
    // CreditCheck does not need the account to exist; it asks only the credit store.
    return HasUserCredit(name) ? Ok(CreditsLine(name)) : Ok("Credit Balance not Enabled");
  }
  return Error("Unsupported request (invalid or missing AdminAction)");
}

// ---- Multimedia users -------------------------------------------------------------------

// The alias's user, empty when the alias is free.
std::string AliasUser(const std::string& alias) {
  // The buffer is sized to the record's user name field and zeroed, so an unfilled result reads as
  // empty.
  char user[sizeof(MMSUserRecord::userName)] = {};
  return PavoFindAlias(alias.c_str(), user, sizeof user) ? std::string(user) : std::string();
}

// 401 with the realm when the second password is set and was not presented.
bool PassesSecondPassword(const std::string& password, const std::string& presented) {
  // An empty configured password lets every request pass. Otherwise the presented administrator
  // password must match it, case ignored.
  return password.empty() || TextEqualsNoCase(presented, password);
}

Outcome ProvisionMultimediaUser(const Request& q, const std::string& presentedPassword) {
  const std::string& action = q.adminAction.value;
  const bool add = TextEqualsNoCase(action, "Add");
  const bool modify = TextEqualsNoCase(action, "Modify");
  const bool remove = TextEqualsNoCase(action, "Delete");
  // The Delete password is checked before the phone number, and the Modify password after it. A
  // failed check returns a realm, so the caller answers 401.
  if (!add && !modify && !remove) return Error("Unsupported request (invalid or missing AdminAction)");
  if (remove && !PassesSecondPassword(tarsk::AdminPasswordDelete(), presentedPassword))
    return {false, {}, "QivSMS Administration Delete User"};
  if (!q.phoneNumber.given()) return Error("No PhoneNumber specified");
  if (modify && !PassesSecondPassword(tarsk::AdminPasswordModify(), presentedPassword))
    return {false, {}, "QivSMS Administration Modify User"};

  MMSUserRecord record{};
  // Number and alias are read back after Put cut them to their fields, so lookups use the stored
  // forms. The scratch record only cuts the alias.
  Put(record.userName, q.phoneNumber.value);
  const std::string number = record.userName;
  std::string alias;
  if (q.name.given()) {
    MMSUserRecord cut{};
    Put(cut.alias, q.name.value);
    alias = cut.alias;
  }
  if (add || modify) {
    // The number names the user's folder and the alias its mail name.
    if (!IsStorableAccountName(number)) return Error("Invalid PhoneNumber specified");
    if (!alias.empty() && !IsStorableAccountName(alias)) return Error("Invalid Name specified");
  }
  MMSUserRecord stored{};
  const bool exists = PavoFindUserRecord(number.c_str(), &stored) != 0;

  if (add) {
    if (exists) return Error("PhoneNumber " + number + " already defined");
    // Add refuses an alias held by any user.
    if (!alias.empty() && !AliasUser(alias).empty()) return Error("Name " + alias + " already defined");
    Put(record.alias, alias);
    Put(record.password, q.password.value);
    Put(record.fullName, q.fullName.value);
    if (q.limitPerDay.given() && q.limitPerMonth.given()) {
      record.messagesPerDay = Decimal(q.limitPerDay.value);
      record.messagesPerMonth = Decimal(q.limitPerMonth.value);
    }
    if (!PavoAddUser(&record)) return Error("Error adding user");
    if (!alias.empty()) (void)PavoAddAlias(alias.c_str(), number.c_str());
    return Ok();
  }
  if (modify) {
    if (!alias.empty()) {
      // Modify refuses an alias held by another number. An alias held by this number (case
      // ignored) is kept.
      const std::string holder = AliasUser(alias);
      if (!holder.empty() && !TextEqualsNoCase(holder, number)) return Error("Name " + alias + " already defined");
    }
    if (exists) record = stored;  // else a new one: Modify creates
    Put(record.userName, number);
    // The old alias is removed only when a different new one is given. No Name leaves the alias as
    // it was.
    if (!alias.empty() && !TextEqualsNoCase(alias, record.alias)) {
      if (record.alias[0] != '\0') (void)PavoDeleteAlias(record.alias);
      Put(record.alias, alias);
    }
    if (q.password.given()) Put(record.password, q.password.value);
    if (q.fullName.given()) Put(record.fullName, q.fullName.value);
    if (IsYes(q.limitDefault.value)) {
      record.messagesPerDay = record.messagesPerMonth = 0;
    } else if (q.limitPerDay.given() && q.limitPerMonth.given()) {
      record.messagesPerDay = Decimal(q.limitPerDay.value);
      record.messagesPerMonth = Decimal(q.limitPerMonth.value);
    }
    // Modify stores the record through the same add call as Add.
    if (!PavoAddUser(&record)) return Error("Error modifying user");
    // The alias is entered again after every write, also when it did not change.
    if (!alias.empty()) (void)PavoAddAlias(alias.c_str(), number.c_str());
    return Ok();
  }
  // Only Delete reaches here, since any other action was refused at the start.
  if (!exists) return Error("User " + number + " not found");
  const std::string storedNumber = stored.userName;
  if (!PavoDeleteUser(storedNumber.c_str())) return Error("Error deleting user");
  if (stored.alias[0] != '\0') (void)PavoDeleteAlias(stored.alias);
  DeleteMMSUserFolder(storedNumber);
  return Ok();
}

void SendAnswer(WebRequestContext& context, const Outcome& outcome) {
  // Plain text, not cached: OK or ERROR on the first line, then the text on a second line when
  // there is one.
  HttpAnswer& answer = context.Answer(HttpStatus::kOk).Header("Content-Type", "text/plain").NoCache();
  answer.Line(outcome.ok ? "OK" : "ERROR");
  if (!outcome.text.empty()) answer.Line(outcome.text);
}

}  // namespace

// Checks run in order: the client address list, then administrator credentials (skipped for
// SDKLink), then the cross-site check. Dispatch then goes by Type prefix, case ignored, tried as
// SDKLink, MMS, SMS; "SMSUser" goes to gateway accounts.
void ProcessProvisionRequest(WebRequestContext& context) {
  const HttpServerRequest& request = *context.request;
  if (!CheckAdminIPAddressList(context.clientAddress)) {
    SendAdminAddressRefused(context);
    return;
  }
  std::string user, password;
  // The same password is the administrator login and the second password for multimedia deletes
  // and modifies.
  GetAdminCredentials(request, user, password);
  const Request q = ReadRequest(request);
  const bool sdkLink = TextStartsWithNoCase(q.type.value, "SDKLink");
  if (!sdkLink && !IsAdministrator(user, password)) {
    SendAdminAuthRequired(context);
    return;
  }
  const bool mms = !sdkLink && TextStartsWithNoCase(q.type.value, "MMS");
  const bool sms = !sdkLink && !mms && TextStartsWithNoCase(q.type.value, "SMS");
  // A page elsewhere must not make an administrator's browser change
  // anything; a balance query changes nothing.
  const bool query = sms && TextEqualsNoCase(q.adminAction.value, "CreditCheck");
  if (!query && RefuseCrossSiteRequest(context, CrossSiteAnswer::kPlainText)) return;

  Outcome outcome;
  if (sdkLink) {
    outcome = ProvisionSdkLink(q, context);
  } else if (mms) {
    outcome = ProvisionMultimediaUser(q, password);
  } else if (sms) {
    outcome = ProvisionGatewayAccount(q);
  } else {
    outcome = Error("Unsupported request (no Type parameter)");
  }
  // A realm from the multimedia handler turns the answer into a 401 instead of the plain-text
  // body.
  if (!outcome.authRealm.empty()) {
    SendAdminAuthRequired(context, outcome.authRealm);
    return;
  }
  SendAnswer(context, outcome);
}
