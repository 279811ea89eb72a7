// Orbell's dial-up: GPRS connections through ppp peer entries (files under
// /etc/ppp/peers/), and what the configuration program reads of them. Used
// by the gateway's inbound MMS fetch and the centre's MM1 route.
//
// Settings, [Orbell] of TARSK.INI:
//   DialCommand     run with the entry name as its next word (default "pppd call"),
//                   then "user" and the login when one is given; the entry's
//                   chat script holds the access point, the secrets files the
//                   password (never put on a command line others can read)
//   HangUpCommand   the same for ending it (default "poff")
//   DialTimeout     seconds the dial command may take (default 90)
//   PeersDirectory  where the entries are (default /etc/ppp/peers)
// Each modem of the system's by-id folder is listed too, as "Modem: <name>";
// it dials like any entry (a peers file of that name gives its options).
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "outside/orbell/orbell.h"
#include "outside/orbell/wsp_pdu.h"
#include "platform/net.h"
#include "platform/run_program.h"
#include "platform/serial_by_id.h"
#include "platform/unique_fd.h"

namespace orbell {
namespace {

constexpr int kDialFailed = -1;
constexpr int kDialErrorBase = 600;  // dial-up errors are 600 + the dial command's exit status
constexpr std::string_view kModemEntryPrefix = "Modem: ";

std::string Setting(const char* key, const char* def) { return SMSIniGetString("Orbell", key, def); }

std::string PeersDirectory() {
  std::string dir = Setting("PeersDirectory", "/etc/ppp/peers");
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// An entry names one file of the peers folder and nothing beyond it.
bool ValidEntryName(const char* name) {
  if (!name || !*name) return false;
  const std::string_view n(name);
  if (n == "." || n == ".." || n.size() > 255) return false;
  for (char ch : n)
    if (ch == '/' || static_cast<unsigned char>(ch) < 32) return false;
  return true;
}

// The exit statuses of the ppp daemon, the usual dial command.
const char* ExitText(int status) {
  switch (status) {
    case 1:
      return "fatal error";
    case 2:
      return "error in the options";
    case 3:
      return "not allowed to start the dial-up daemon";
    case 4:
      return "the kernel does not support PPP";
    case 5:
      return "ended by a signal";
    case 6:
      return "the serial port could not be locked";
    case 7:
      return "the serial port could not be opened";
    case 8:
      return "the connect script failed";
    case 9:
      return "the pty command could not be run";
    case 10:
      return "the PPP negotiation failed";
    case 11:
      return "the peer did not authenticate itself";
    case 12:
      return "the link was idle and ended";
    case 13:
      return "the connect time limit was reached";
    case 14:
      return "callback negotiated";
    case 15:
      return "the peer stopped answering";
    case 16:
      return "the modem hung up";
    case 17:
      return "the serial loopback was detected";
    case 18:
      return "the init script failed";
    case 19:
      return "we could not authenticate ourselves to the peer";
    default:
      return nullptr;
  }
}

// Whether the WAP gateway answers: a TCP connection for a proxy, a WSP
// connect for a WAP gateway (aborted again at once).
bool GatewayAnswers(const char* wapGateway) {
  const auto gateway = ParseGatewayAddress(wapGateway ? wapGateway : "");
  if (!gateway) return false;
  const auto addresses = net::Resolve(gateway->host, gateway->port);
  if (addresses.empty()) return false;
  const Deadline deadline = Deadline::After(std::chrono::seconds(10));
  if (gateway->httpProxy) return static_cast<bool>(net::Connect(addresses, deadline));
  net::Opened opened = net::OpenDatagram(addresses.front().Family());
  if (!opened) return false;
  const UniqueFd socket = std::move(opened.fd);
  const uint16_t tid = 0x1234;
  const Bytes probe = gateway->Connectionless() ? Bytes{0x01, kWSPGetPDU, 0x01, '/'}
                                                : WtpInvoke(tid, true, wtp::kClass2, false, EncodeConnect({}, 1400));
  const auto& to = addresses.front();
  if (net::SendDatagram(socket.get(), probe, to, deadline).status == net::Status::kFailed) return false;
  uint8_t buffer[2048];
  const net::Datagram answer = net::ReceiveDatagram(socket.get(), std::span<uint8_t>(buffer), deadline);
  const bool answered = answer.result.ok();
  if (answer.result.status == net::Status::kFailed) return false;
  if (!gateway->Connectionless()) {
    const Bytes abort = WtpAbort(tid, wtp::kAbortReasonUnknown);
    (void)net::SendDatagram(socket.get(), abort, to, deadline);  // an abort nobody hears changes nothing
  }
  return answered;
}

void CopyText(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text.c_str());
}

// The words of a peers file line, "..." and '...' kept together.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    if (line[i] == '"' || line[i] == '\'') {
      const char quote = line[i++];
      while (i < line.size() && line[i] != quote) word += line[i++];
      ++i;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

std::vector<std::vector<std::string>> EntryLines(const char* entryName) {
  std::vector<std::vector<std::string>> lines;
  if (!ValidEntryName(entryName)) return lines;
  std::ifstream in(PeersDirectory() + entryName);
  std::string line;
  while (std::getline(in, line)) {
    auto words = Words(line);
    if (!words.empty()) lines.push_back(std::move(words));
  }
  return lines;
}

// The secret of user in a pap or chap secrets file.
std::string SecretOf(const std::string& user) {
  for (const char* file : {"/etc/ppp/pap-secrets", "/etc/ppp/chap-secrets"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      const auto words = Words(line);
      if (words.size() >= 3 && words[0] == user) return words[2];
    }
  }
  return {};
}

}  // namespace
}  // namespace orbell

using namespace orbell;

extern "C" {

int WSPRasDial(const char* entryName, const char* /*apn*/, const char* login, const char* /*password*/,
               const char* wapGateway) {
  try {
    if (!ValidEntryName(entryName)) return kDialFailed;
    std::vector<std::string> argv = SplitCommandLine(Setting("DialCommand", "pppd call"));
    if (argv.empty()) return kDialFailed;
    argv.emplace_back(entryName);
    if (login && *login) {
      argv.emplace_back("user");
      argv.emplace_back(login);
    }
    RunOptions options;
    options.captureOutput = false;
    options.timeoutSeconds = static_cast<unsigned>(std::max(1, std::atoi(Setting("DialTimeout", "90").c_str())));
    const RunResult result = RunProgram(argv, options);
    if (!result.started) return kDialFailed;
    if (!result.finished) return kDialErrorBase + 5;
    if (result.exitCode != 0) {
      const int code = kDialErrorBase + result.exitCode;
      return code <= 799 ? code : kDialFailed;
    }
    if (wapGateway && *wapGateway && !GatewayAnswers(wapGateway)) return 1;
    return 0;
  } catch (...) {
    return kDialFailed;
  }
}

int WSPRasHangUp(const char* entryName) {
  try {
    if (!ValidEntryName(entryName)) return 0;
    std::vector<std::string> argv = SplitCommandLine(Setting("HangUpCommand", "poff"));
    if (argv.empty()) return 0;
    argv.emplace_back(entryName);
    RunOptions options;
    options.captureOutput = false;
    options.timeoutSeconds = 30;
    const RunResult result = RunProgram(argv, options);
    return result.finished && result.exitCode == 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int WSPRasGetErrorString(int code, char* textOut, size_t size) {
  const char* text = code >= kDialErrorBase ? ExitText(code - kDialErrorBase) : nullptr;
  char buffer[128];
  if (text)
    std::snprintf(buffer, sizeof buffer, "Dial-up error %d: %s", code, text);
  else
    std::snprintf(buffer, sizeof buffer, "Dial-up error %d", code);
  CopyText(buffer, textOut, size);
  return 0;
}

// control: null, or a char buffer of kOrbellEntryListSize bytes that receives
// the entry names, each ended by a NUL, the list by an empty name. Returns
// the number of entries: the peers files, and "Modem: <name>" for each modem
// the system names in its by-id folder (the configuration program offers that
// entry for the modem's MMS settings).
int RasLoadListOrComboBox(void* control, int /*isComboBox*/) {
  try {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(PeersDirectory(), ec)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file(ec) && ValidEntryName(name.c_str())) names.push_back(name);
    }
    for (const auto& e : std::filesystem::directory_iterator(SerialByIdFolder(), ec)) {
      const std::string name = std::string(kModemEntryPrefix) + e.path().filename().string();
      if (ValidEntryName(name.c_str()) && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    if (control) {
      char* out = static_cast<char*>(control);
      size_t used = 0;
      for (const auto& n : names) {
        if (used + n.size() + 2 > kOrbellEntryListSize) break;
        std::memcpy(out + used, n.c_str(), n.size() + 1);
        used += n.size() + 1;
      }
      out[used] = 0;
    }
    return static_cast<int>(names.size());
  } catch (...) {
    return 0;
  }
}

int RasGetUserAndPassword(const char* entryName, char* userOut, size_t userSize, char* passwordOut,
                          size_t passwordSize) {
  try {
    std::string user, password;
    for (const auto& words : EntryLines(entryName)) {
      if (words.size() >= 2 && words[0] == "user") user = words[1];
      if (words.size() >= 2 && words[0] == "password") password = words[1];
    }
    if (password.empty() && !user.empty()) password = SecretOf(user);
    CopyText(user, userOut, userSize);
    CopyText(password, passwordOut, passwordSize);
    return user.empty() ? 0 : 1;
  } catch (...) {
    CopyText("", userOut, userSize);
    CopyText("", passwordOut, passwordSize);
    return 0;
  }
}

int RasGetModemName(const char* entryName, char* nameOut, size_t size) {
  try {
    std::string device;
    for (const auto& words : EntryLines(entryName)) {
      const std::string& w = words[0];
      if (w.starts_with("/dev/") || w.starts_with("tty")) {
        device = w;
        break;
      }
    }
    // A modem's own entry, without a peers file that names a device, dials through that modem.
    const std::string_view entry(entryName ? entryName : "");
    if (device.empty() && entry.starts_with(kModemEntryPrefix) && entry.size() > kModemEntryPrefix.size())
      device = entry.substr(kModemEntryPrefix.size());
    CopyText(device, nameOut, size);
    return device.empty() ? 0 : 1;
  } catch (...) {
    CopyText("", nameOut, size);
    return 0;
  }
}

}  // extern "C"
