// Opening a modem: a serial device ("COMn:" through [SerialPorts]) with the
// speed search and the reset of a modem that does not answer, a device named
// by path or by its /dev/serial/by-id name (where the telephony modems of
// other systems stand), and an IP modem behind a TCP terminal server.
#include <termios.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gateway/links/modem_device.h"
#include "gateway/links/modem_io.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/modem/serial_device.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

using namespace modem_io;

namespace {

constexpr const char* kTag = "OpenDevice";
// Fastest speed first, so the first speed whose ATZ gets an OK is the one kept; the hammer list
// repeats 115200, which gives that speed a second TestModemSpeed pass after the first pass's
// escape and hang-up sequence.
constexpr std::array<unsigned, 6> kSearchSpeeds{115200, 57600, 38400, 19200, 9600, 2400};
constexpr std::array<unsigned, 6> kHammerSpeeds{115200, 115200, 57600, 38400, 19200, 9600};
// Upper limit on reply characters for Reply and for every prompt wait of the IP modem login.
constexpr size_t kReplySize = 8192;

std::mutex TAPILock;  // guards the process-wide instance
// Shared by every thread that runs with useGlobalTAPI; in this code it is read and written only
// while TAPILock is held.
TAPIInstance GlobalTAPI;

// Waits at most the given number of seconds for a reply of up to kReplySize characters.
// TestModemSpeed treats a return of 0 as no answer.
size_t Reply(ModemPort& port, std::string& reply, unsigned seconds, const ModemReader& reader) {
  return ReadModemReply(port, reply, kReplySize, nullptr, nullptr, seconds, reader, false);
}

// Same as Reply, but the caller sets the limit; the hammer uses 501 characters for the AT+CFUN
// replies.
size_t ReplyOfSize(ModemPort& port, std::string& reply, size_t size, unsigned seconds, const ModemReader& reader) {
  return ReadModemReply(port, reply, size, nullptr, nullptr, seconds, reader, false);
}

// portName is set when no speed answered (the port to hammer).
ModemPort OpenSerial(const std::string& displayName, const std::string& device, const ModemReader& reader,
                     std::string& portName);
ModemPort OpenIPModem(std::string_view address, const ModemReader& reader);
ModemPort OpenNamedDevice(std::string_view name, TAPIInstance& instance, const ModemReader& reader, bool& hammered);

}  // namespace

// ---- Telephony stand-ins -------------------------------------------------------------------
int InitTAPIGlobal(int* lineApp, unsigned* devices, unsigned* version, int* event) {
  // lineApp 0 means not yet set up, so only the first caller after start or after
  // ShutdownTAPIGlobal fills the instance. Later callers get the same values. Any out pointer may
  // be null to skip that value, and the result is always 1.
  std::lock_guard<std::mutex> lock(TAPILock);
  if (GlobalTAPI.lineApp == 0) GlobalTAPI = TAPIInstance{1, 0, 0x20001, 0};
  if (lineApp != nullptr) *lineApp = GlobalTAPI.lineApp;
  if (devices != nullptr) *devices = GlobalTAPI.devices;
  if (version != nullptr) *version = GlobalTAPI.version;
  if (event != nullptr) *event = GlobalTAPI.event;
  return 1;
}

void ShutdownTAPIGlobal() {
  std::lock_guard<std::mutex> lock(TAPILock);
  // Back to lineApp 0, so the next InitTAPIGlobal sets the instance up again.
  GlobalTAPI = TAPIInstance{};
}

int InitTAPIThread(TAPIInstance& instance) {
  instance = TAPIInstance{1, 0, 0x20001, 0};
  return 1;
}

void ShutdownTAPIThread(TAPIInstance& instance) { instance = TAPIInstance{}; }

// Returns 0 for an instance that was never set up or was shut down (lineApp 0). OpenNamedDevice
// then logs "Unable to initialize TAPI" and fails.
int GetTAPIThreadInstance(const TAPIInstance& instance, int* lineApp, unsigned* devices, unsigned* version,
                          int* event) {
  if (instance.lineApp == 0) return 0;
  if (lineApp != nullptr) *lineApp = instance.lineApp;
  if (devices != nullptr) *devices = instance.devices;
  if (version != nullptr) *version = instance.version;
  if (event != nullptr) *event = instance.event;
  return 1;
}

void SetModemPollingTimeouts(std::string_view linkName, ModemPort& port) {
  const bool old = modem_section::OldPollingLogic(ConnectionSectionName(std::string(linkName)));
  // Only the first timeout depends on OldPollingLogic in the link's connection section: 50 with
  // it, 10 without; the other two stay 250 and 10000.
  port.timeouts = ModemTimeouts{old ? 50u : 10u, 250u, 10000u};
}

// Sets the line to baud, sends a bare CR and then ATZ, and counts an OK within 5 s as success.
// Otherwise the modem may still be online: +++ATH0 hangs up, ESC cancels pending input, CR ends
// the line, and a second ATZ must then get a non-empty reply with OK.
int TestModemSpeed(ModemPort& port, unsigned baud, std::string_view, const ModemReader& reader) {
  if (!SetLine(port.fd(), baud)) return 0;
  std::string reply;
  // A failed write, including one cut short by reader.stop, ends the test with 0 at once, before
  // any other speed is tried on this pass.
  if (!SendModemCommand(port, "\r", reader.stop)) return 0;
  Reply(port, reply, 1, reader);
  (void)SendModemCommand(port, "ATZ\r", reader.stop);  // a lost ATZ shows as no OK
  Reply(port, reply, 5, reader);
  if (HasOKResponse(reply)) {
    WriteDebugLogF("TestModemSpeed", "Initialised modem at %u bps", baud);
    return 1;
  }
  if (!SendModemCommand(port, "+++ATH0\r", reader.stop) || !SendModemCommand(port, "\x1b", reader.stop) ||
      !SendModemCommand(port, "\r", reader.stop)) {
    return 0;
  }
  Reply(port, reply, 1, reader);
  if (!SendModemCommand(port, "ATZ\r", reader.stop)) return 0;
  // Unlike the first ATZ, this one also fails when the read returned nothing.
  if (Reply(port, reply, 5, reader) == 0 || !HasOKResponse(reply)) return 0;
  WriteDebugLogF("TestModemSpeed", "Initialised modem at %u bps", baud);
  return 1;
}

// Returns 1 as soon as some speed answers ATZ, whatever the AT+CFUN reset that follows replies;
// the port is closed in every case.
int HammerNonResponsiveModem(std::string_view portName, std::string_view pin, const ModemReader& reader) {
  constexpr const char* tag = "HammerNonResponsiveModem";
  WriteDebugLog(tag, "Begin");
  std::string name(portName);
  // "COM3" becomes "COM3:" so ComPortNumber maps it to a device; a path handed in by
  // OpenNamedDevice does not start with COM and is opened as given.
  if (TextStartsWithNoCase(name, "COM") && (name.empty() || name.back() != ':')) name += ':';
  const auto com = ComPortNumber(name);
  const std::string device = com ? ComDevice(*com) : name;
  OpenError error;
  int code = 0;
  UniqueFd fd = OpenCharDevice(device, error, code);
  if (!fd) {
    // The open error goes in hex with its system text, for example code 13 gives "Error D --
    // Permission denied"; the log line is cut to 499 characters.
    std::string text = "Unable to access modem at " + name + " -- Error " + [code] {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
      return std::string(hex);
    }() + " -- " + std::strerror(code);
    if (error == OpenError::Busy) text += " Another application is already using this device.";
    WriteDebugLog(tag, text.substr(0, 499).c_str());
    return 0;
  }
  ModemPort port(std::move(fd), false);
  port.timeouts = kOpeningTimeouts;
  bool found = false;
  for (unsigned baud : kHammerSpeeds) {
    // A stop request ends the search with found still false, so the log says FAILED and the result
    // is 0.
    if (reader.Stopping()) break;
    if (TestModemSpeed(port, baud, pin, reader)) {
      found = true;
      break;
    }
  }
  if (found) {
    std::string reply;
    (void)SendModemCommand(port, "AT+CFUN=1,1\r", reader.stop);
    ReplyOfSize(port, reply, 501, 10, reader);
    if (HasOKResponse(reply)) {
      SleepUnless(15000, reader.stop);
    } else {
      (void)SendModemCommand(port, "AT+CFUN=1\r", reader.stop);
      ReplyOfSize(port, reply, 501, 10, reader);
      if (HasOKResponse(reply)) SleepUnless(5000, reader.stop);
    }
  }
  port.Close();
  WriteDebugLog(tag, found ? "OK" : "FAILED");
  return found ? 1 : 0;
}

namespace {

// portName stays empty when the device cannot be opened, and is set to the display name (at most
// 100 characters) only when the device opened but no speed answered. OpenDevice hammers only in
// that second case.
ModemPort OpenSerial(const std::string& displayName, const std::string& device, const ModemReader& reader,
                     std::string& portName) {
  portName.clear();
  OpenError error;
  int code = 0;
  UniqueFd fd = OpenCharDevice(device, error, code);
  if (!fd) {
    if (error == OpenError::Busy) {
      WriteDebugLogF(kTag, "Unable to open device %s, this device is already open by another application",
                     displayName.c_str());
    } else {
      WriteDebugLogF(kTag, "Unable to open device %s, error %X", displayName.c_str(), static_cast<unsigned>(code));
    }
    return {};
  }
  termios t{};
  if (::tcgetattr(fd.get(), &t) != 0) {
    WriteDebugLog(kTag, "GetCommState Failed");
    // The port comes back still open with no speed search, and portName stays empty.
    return ModemPort(std::move(fd), false);
  }
  ModemPort port(std::move(fd), false);
  port.timeouts = kOpeningTimeouts;
  for (unsigned baud : kSearchSpeeds) {
    if (reader.Stopping()) break;
    // The port keeps kOpeningTimeouts and the speed that answered.
    if (TestModemSpeed(port, baud, {}, reader)) return port;
  }
  port.Close();
  WriteDebugLog(kTag, "Could not negotation modem speed");
  portName = displayName.substr(0, 100);
  return {};
}

ModemPort OpenIPModem(std::string_view address, const ModemReader& reader) {
  IPModemSocket sock = ConnectIPModem(address);
  switch (sock.error) {
    case IPModemError::BadPort:
      WriteDebugLogF(kTag, "Cannot parse port number for IP Modem - %s", std::string(address).c_str());
      return {};
    case IPModemError::NoSocket:
      WriteDebugLog(kTag, "IP Modem Failure -- General Socket Error");
      return {};
    case IPModemError::NoConnect:
      WriteDebugLogF(kTag, "Cannot connect to IP Modem at %s:%u", sock.host.c_str(), static_cast<unsigned>(sock.port));
      return {};
    case IPModemError::None: break;
  }
  // The flag is set once the socket connects, before any login step, and stays set even when a
  // later step returns an invalid port.
  IPModemOpened.store(true);
  ModemPort port(std::move(sock.fd), true);

  const std::string section = ConnectionSectionName(reader.linkName);
  std::string reply;
  const std::string user = modem_section::Username(section);
  // Each prompt gets 10 s; a username or password is sent only when the section holds one, and a
  // missing prompt fails the open.
  if (!user.empty()) {
    if (ReceiveModemCommandWaitForPrompt(port, reply, kReplySize, "Username+++User name+++User+++Login", 10,
                                         reader) == 0) {
      WriteDebugLog(kTag, "IP Modem connection failed, waiting for login/username prompt");
      return {};
    }
    (void)SendModemCommand(port, user + "\r", reader.stop);
  }
  const std::string password = modem_section::Password(section);
  if (!password.empty()) {
    if (ReceiveModemCommandWaitForPrompt(port, reply, kReplySize, "Password+++pass", 10, reader) == 0) {
      WriteDebugLog(kTag, "IP Modem connection failed, waiting for password prompt");
      return {};
    }
    (void)SendModemCommand(port, password + "\r", reader.stop);
  }
  // Step n waits up to 30 s for IPModemInitWaitFor<n>, with its CR/LF escapes unescaped. It then
  // sends IPModemInitSend<n> if that is set and pauses 1 s. The first empty WaitFor ends the
  // script, so a Send<n> without its WaitFor<n> is never sent.
  for (unsigned n = 1; n <= 1000; ++n) {
    const std::string waitFor = modem_section::IPModemInitWaitFor(section, n);
    if (waitFor.empty()) break;
    WriteDebugLogF(kTag, "IPModemInitWaitFor%u = %s", n, waitFor.c_str());
    const std::string prompt = UnescapeCRLF(waitFor);
    if (ReceiveModemCommandWaitForPrompt(port, reply, kReplySize, prompt, 30, reader) == 0) {
      WriteDebugLogF(kTag, "IP Modem connection failed, waiting for prompt:  %s", prompt.c_str());
      return {};
    }
    const std::string send = modem_section::IPModemInitSend(section, n);
    if (!send.empty()) {
      WriteDebugLogF(kTag, "IPModemInitSend%u = %s", n, send.c_str());
      (void)SendModemCommand(port, UnescapeCRLF(send), reader.stop);
      SleepUnless(1000, reader.stop);
    }
  }
  // The pause and flush drop banner and script text, so the OK waits below see only replies to the
  // commands that follow.
  SleepUnless(3000, reader.stop);
  FlushInput(port);
  for (int i = 0; i < 2; ++i) {
    std::fputs("sending /r\n", stderr);
    (void)SendModemCommand(port, "\r", reader.stop);
    SleepUnless(1000, reader.stop);
  }
  std::fputs("sending ATE1\n", stderr);
  (void)SendModemCommand(port, "ATE1\r", reader.stop);
  SleepUnless(100, reader.stop);
  if (ReceiveModemCommandWaitForPrompt(port, reply, kReplySize, "OK", 30, reader) != 0) {
    WriteDebugLog(kTag, "IP modem, got OK.  Trying another command");
  } else {
    WriteDebugLog(kTag, "IP Modem connection failed, waiting for prompt:  OK");
    (void)SendModemCommand(port, "AT+CFUN=1\r", reader.stop);
    if (ReceiveModemCommandWaitForPrompt(port, reply, kReplySize, "OK", 30, reader) == 0) {
      WriteDebugLog(kTag, "IP Modem connection failed, waiting for prompt:  OK");
    }
  }
  (void)SendModemCommand(port, "AT\r", reader.stop);
  if (ReceiveModemCommandWaitForPrompt(port, reply, kReplySize, "OK", 30, reader) != 0) return port;
  WriteDebugLog(kTag, "IP Modem connection failed, waiting for prompt:  OK");
  return {};
}

// A modem named by its device path or by-id name (the telephony modems of
// other systems).
ModemPort OpenNamedDevice(std::string_view name, TAPIInstance& instance, const ModemReader& reader, bool& hammered) {
  // Telephony is checked first: with useGlobalTAPI the shared instance is set up on demand,
  // otherwise the thread's own instance must already be set up.
  if (TarskStartSettings().useGlobalTAPI) {
    if (!InitTAPIGlobal(nullptr, nullptr, nullptr, nullptr)) {
      WriteDebugLog(kTag, "Unable to initialize TAPI");
      return {};
    }
  } else if (!GetTAPIThreadInstance(instance, nullptr, nullptr, nullptr, nullptr)) {
    WriteDebugLog(kTag, "Unable to initialize TAPI");
    return {};
  }
  std::string device;
  // A name starting with '/' is used as a device path; any other name goes through
  // GetModemAttachedTo, and an empty device skips straight to the failure path.
  if (!name.empty() && name[0] == '/') {
    device = std::string(name);
  } else if (!GetModemAttachedTo(name, device)) {
    device.clear();
  }
  if (!device.empty()) {
    OpenError error;
    int code = 0;
    UniqueFd fd = OpenCharDevice(device, error, code);
    // No speed search here: the device is made raw and keeps its current speed.
    if (fd && SetRawKeepingSpeed(fd.get())) {
      ModemPort port(std::move(fd), false);
      port.timeouts = kOpeningTimeouts;
      return port;
    }
    if (error == OpenError::Busy) {
      WriteDebugLogF(kTag, "Unable to open device %s, this device is already open by another application",
                     device.c_str());
    } else {
      WriteDebugLogF(kTag, "Unable to initialize modem:  Error %X from lineOpen", static_cast<unsigned>(code));
    }
  }
  // The thread instance is shut down before the hammer and set up again only after a hammer that
  // succeeds; otherwise GetTAPIThreadInstance returns 0 until InitTAPIThread runs.
  if (!TarskStartSettings().useGlobalTAPI) ShutdownTAPIThread(instance);
  // hammered is shared with the recursive call, so there is at most one hammer and one retry per
  // OpenDevice.
  if (!device.empty() && !hammered) {
    hammered = true;
    SleepUnless(2000, reader.stop);
    if (HammerNonResponsiveModem(device, {}, reader)) {
      if (!TarskStartSettings().useGlobalTAPI) InitTAPIThread(instance);
      return OpenNamedDevice(name, instance, reader, hammered);
    }
  }
  return {};
}

}  // namespace

ModemPort OpenDevice(std::string_view name, TAPIInstance& threadInstance, TAPICall& call, std::string_view,
                     const ModemReader& reader) {
  call = TAPICall{};
  // The prefix is matched without regard to case, and exactly its 10 characters are dropped to
  // leave the address.
  if (TextStartsWithNoCase(name, "IPModem - ")) return OpenIPModem(name.substr(10), reader);
  bool hammered = false;
  if (const auto com = ComPortNumber(name)) {
    std::string portName;
    for (;;) {
      ModemPort port = OpenSerial(std::string(name), ComDevice(*com), reader, portName);
      // Returns when the port is valid, when the device could not be opened at all (portName
      // empty), after the one hammer, or on stop. Only an opened port where no speed answered
      // reaches the hammer and the retry.
      if (port.valid() || portName.empty() || hammered || reader.Stopping()) return port;
      // One hammer per opening: a modem that still does not answer after it is left alone.
      hammered = true;
      if (!HammerNonResponsiveModem(portName, {}, reader)) return {};
    }
  }
  return OpenNamedDevice(name, threadInstance, reader, hammered);
}
