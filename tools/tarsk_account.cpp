// tarsk-account: adds or replaces a gateway account in the account file of
// $TARSK_DATA (USERS.DB), or deletes one, until the configuration program
// does it. Used by the process tests and the SMPP server benchmark.
//   tarsk-account <name> <password> [--no-smpp] [--allowed <masks>]
//                 [--forced <senders>] [--speed <messages/seconds/sessions>]
//                 [--per-day N] [--per-month N]
//   tarsk-account --delete <name>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "outside/dorvane/dorvane.h"

namespace {

int Usage() {
  std::fputs(
      "usage: tarsk-account <name> <password> [--no-smpp] [--allowed <masks>] [--forced <senders>]\n"
      "                     [--speed <messages/seconds/sessions>] [--per-day N] [--per-month N]\n"
      "       tarsk-account --delete <name>\n"
      "The account file is USERS.DB in $TARSK_DATA (default ./data).\n",
      stderr);
  return 2;
}

// A value never cut: a field it does not fit is an error.
template <size_t N>
bool Put(char (&field)[N], std::string_view value, const char* what) {
  if (value.size() >= N) {
    std::fprintf(stderr, "%s: at most %zu characters\n", what, N - 1);
    return false;
  }
  std::memcpy(field, value.data(), value.size());
  field[value.size()] = '\0';
  return true;
}

bool Number(const char* text, uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  SMSUserFileHandle file = nullptr;
  if (SMSOpenUserFile(&file, SMS_USERFILE_READWRITE) == 0) {
    std::fputs("the account file does not open\n", stderr);
    return 1;
  }
  struct Closer {
    SMSUserFileHandle f;
    ~Closer() { SMSCloseUserFile(f); }
  } closer{file};

  if (std::strcmp(argv[1], "--delete") == 0) {
    if (argc != 3) return Usage();
    if (SMSDeleteUser(file, argv[2]) == 0) {
      std::fprintf(stderr, "no account %s\n", argv[2]);
      return 1;
    }
    return 0;
  }

  GatewayUserRecord r{};
  if (!Put(r.userName, argv[1], "name") || !Put(r.password, argv[2], "password")) return 2;
  if (r.userName[0] == '\0') return Usage();
  r.smppLoginEnabled = 1;
  for (int i = 3; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--no-smpp") {
      r.smppLoginEnabled = 0;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    bool ok = true;
    if (option == "--allowed") ok = Put(r.allowedAddresses, value, "--allowed");
    else if (option == "--forced") ok = Put(r.forcedSender, value, "--forced");
    else if (option == "--speed") ok = Put(r.speedLimit, value, "--speed");
    else if (option == "--per-day") ok = Number(value, r.messagesPerDay);
    else if (option == "--per-month") ok = Number(value, r.messagesPerMonth);
    else return Usage();
    if (!ok) return 2;
  }
  (void)SMSDeleteUser(file, r.userName);  // replaced when it exists; absent is fine
  if (SMSAddUser(file, &r) == 0) {
    std::fputs("the account could not be written\n", stderr);
    return 1;
  }
  return 0;
}
