// The modem self-test (see modem_test.h), over the shared modem device layer.
#include "config/pages/modem_test.h"

#include <dirent.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "config/frame/program_state.h"
#include "platform/serial_by_id.h"
#include "shared/frame/product_title.h"
#include "shared/frame/section_names.h"
#include "shared/modem/modem_port_io.h"
#include "shared/modem/modem_prompt.h"
#include "shared/modem/serial_device.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

using namespace modem_io;
using std::chrono::milliseconds;

namespace {

// The reading loops cap a reply one byte short of this, at 499 characters.
constexpr size_t kReplyBytes = 500;   // the script's response buffers
constexpr size_t kPromptBytes = 2048; // the IP modem's prompt waits
// Settings read for the IP modem are cut to this many characters before use.
constexpr size_t kSettingChars = 500;
// Upper bound on the numbered wait-for and send pairs of the IP modem's initialisation.
constexpr unsigned kMaxInitSteps = 1000;
// OpenableComPorts probes at most COM1 to COM255.
constexpr unsigned kMaxComProbed = 255;
// Serial opening tries rates fastest first and keeps the first that answers ATZ with OK.
constexpr std::array<unsigned, 6> kProbeRates{115200, 57600, 38400, 19200, 9600, 2400};
constexpr ModemTimeouts kScriptTimeouts{200, 1000, 15000};

void Show(UiPort& ui, const std::string& text, BoxIcon icon) {
  (void)ui.Box(BoxRequest{text, kProductTitle, BoxButtons::kOk, icon, 0});
}
void Fail(UiPort& ui, const std::string& text) { Show(ui, text, BoxIcon::kError); }

// Truncates to at most chars characters; shorter text comes back unchanged.
std::string Cut(std::string text, size_t chars) {
  if (text.size() > chars) text.resize(chars);
  return text;
}

// Formats an error code in upper-case hexadecimal without a prefix, for example 13 as "D".
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// The device a serial or named modem stands for; empty when none.
std::string DeviceOf(const std::string& name) {
  // A name that ComPortNumber accepts maps to its COM device, a name starting with "/" is already
  // a device path, and anything else is looked up as a named modem; a failed lookup gives the
  // empty string, which OpenExclusive reports as ENOENT.
  if (const auto com = ComPortNumber(name)) return ComDevice(*com);
  if (!name.empty() && name[0] == '/') return name;
  std::string device;
  return GetModemAttachedTo(name, device) ? device : std::string();
}

// Holds one open port at a time in port_: Run opens it, runs the script and closes it, while Reset
// opens and closes its own port between two opening attempts.
class ModemTester {
 public:
  ModemTester(UiPort& ui, std::string name) : ui_(ui), name_(std::move(name)) {}

  bool Run(const std::string& pin);
  // ResetComModem: the rate ladder and a functional reset; true when a rate answered.
  bool Reset(const std::string& portName);

 private:
  // ---- writing and reading ----
  bool Write(std::string_view text) {
    if (!port_.valid()) return false;
    if (port_.isSocket()) {
      // One byte a write, each within 60 s: terminal servers that drop bytes of a burst.
      for (char c : text) {
        const WriteResult w = WritePort(port_, std::string_view(&c, 1), 60000, {});
        if (w.bytes != 1) return w.error == 0;
      }
      return true;
    }
    // The 30-second budget is shared by all partial writes, and the remaining time passed on never
    // goes below zero.
    const auto start = Clock::now();
    while (!text.empty()) {
      const WriteResult w = WritePort(port_, text, std::max(0LL, 30000 - ElapsedMs(start)), {});
      if (w.error != 0) return false;
      if (w.bytes == 0) return true;  // unfinished within 30 s: given up, not a failure at once
      text.remove_prefix(w.bytes);
    }
    return true;
  }

  // ReadModemUntilFinal: until a final answer or the time-out; 0 on a read error.
  size_t ReadUntilFinal(std::string& reply, unsigned seconds) {
    // Reads until the reply holds a line starting with OK or the word ERROR anywhere, the time
    // runs out, or 499 characters are held; a read error discards what was gathered and returns 0,
    // which Command reports as no answer.
    reply.clear();
    const long long limit = static_cast<long long>(seconds) * 1000;
    const auto start = Clock::now();
    char chunk[kReplyBytes];
    while (reply.size() < kReplyBytes - 1) {
      const ReadResult r = ReadPort(port_, chunk, kReplyBytes - 1 - reply.size(), std::max(0LL, limit - ElapsedMs(start)), {});
      if (r.error != 0) return 0;
      reply.append(chunk, r.bytes);
      if (reply.find("\nOK") != std::string::npos || reply.find("\rOK") != std::string::npos ||
          reply.find("ERROR") != std::string::npos || ElapsedMs(start) > limit) {
        break;
      }
    }
    return reply.size();
  }

  // ReadModemOnce (OldModemHandler): up to three reads while nothing arrives.
  size_t ReadOnce(std::string& reply, unsigned seconds) {
    // Stops at the first read that brings any bytes, trying at most three times; each read gets
    // the full time-out, so silence can last three times the given seconds.
    reply.clear();
    char chunk[kReplyBytes];
    for (int i = 0; i < 3 && reply.empty(); ++i) {
      const ReadResult r = ReadPort(port_, chunk, kReplyBytes - 1, static_cast<long long>(seconds) * 1000, {});
      if (r.error != 0) return 0;
      reply.append(chunk, r.bytes);
    }
    return reply.size();
  }

  size_t Read(std::string& reply, unsigned seconds) {
    // The program-wide flag chooses the read style for every command of the test.
    return Program().oldModemHandler.load() != 0 ? ReadOnce(reply, seconds) : ReadUntilFinal(reply, seconds);
  }

  size_t Prompt(std::string& reply, std::string_view prompts, unsigned seconds) {
    return WaitForModemPrompt(port_, reply, kPromptBytes, prompts, seconds, {});
  }

  void Pause(unsigned ms) { ui_.Sleep(milliseconds(ms)); }

  // ---- opening ----
  bool Probe(unsigned baud);
  bool OpenExclusive(const std::string& shownName, const std::string& device);
  bool OpenSerial(const std::string& shownName, const std::string& device, bool& unanswered);
  bool OpenIPModem(std::string_view address);
  bool Open();

  // One command of the script: sent, answered within seconds, with OK.
  enum class Step { kSendFailed, kNoAnswer, kNoOK, kOK };
  Step Command(std::string_view command, std::string& reply, unsigned seconds) {
    if (!Write(command)) return Step::kSendFailed;
    if (Read(reply, seconds) == 0) return Step::kNoAnswer;
    return HasOKResponse(reply) ? Step::kOK : Step::kNoOK;
  }
  bool Script(const std::string& pin);
  bool SwitchOnIfOff(std::string& reply);
  bool RecoverSMS(std::string& reply);

  UiPort& ui_;
  std::string name_;
  ModemPort port_;
};

// Sets the line to the rate, sends a bare CR and drains its answer, then counts the rate as
// working only when ATZ brings OK within 5 seconds; a working rate is shown to the user.
bool ModemTester::Probe(unsigned baud) {
  if (!SetLine(port_.fd(), baud)) return false;
  std::string reply;
  (void)Write("\r");
  (void)Read(reply, 1);
  (void)Write("ATZ\r");
  if (Read(reply, 5) == 0 || !HasOKResponse(reply)) return false;
  Show(ui_, "Initialised modem at " + std::to_string(baud) + " bps", BoxIcon::kInformation);
  return true;
}

bool ModemTester::OpenExclusive(const std::string& shownName, const std::string& device) {
  OpenError error = OpenError::None;
  int code = 0;
  // An empty device skips the open and is reported as ENOENT; the code is shown in hex and as its
  // system text, and a busy device adds a note that another application holds it.
  UniqueFd fd = device.empty() ? UniqueFd() : OpenCharDevice(device, error, code);
  if (!fd) {
    if (device.empty()) code = ENOENT;
    std::string text = "Unable to access modem at " + shownName + " -- Error " + Hex(static_cast<unsigned>(code)) +
                       " -- " + std::strerror(code);
    if (error == OpenError::Busy) text += "\r\nAnother application is already using this device.";
    Fail(ui_, text);
    return false;
  }
  // The false flag marks the port as a serial device rather than a socket.
  port_ = ModemPort(std::move(fd), false);
  port_.timeouts = kOpeningTimeouts;
  return true;
}

// The serial steps of the opening; unanswered is set when the port opened but no rate answered.
bool ModemTester::OpenSerial(const std::string& shownName, const std::string& device, bool& unanswered) {
  unanswered = false;
  if (!OpenExclusive(shownName, device)) return false;
  termios state{};
  if (::tcgetattr(port_.fd(), &state) != 0) {
    Fail(ui_, "GetCommState Failed");
    return true;  // handed back unprobed, as the script then finds out
  }
  // When no rate answers, the port is closed and unanswered tells Open that a reset may help.
  for (unsigned baud : kProbeRates) {
    if (Probe(baud)) return true;
  }
  port_.Close();
  unanswered = true;
  return false;
}

bool ModemTester::OpenIPModem(std::string_view address) {
  // The address is the name's text after the "IPModem - " prefix; each kind of connection failure
  // gets its own message.
  IPModemSocket sock = ConnectIPModem(address);
  switch (sock.error) {
    case IPModemError::BadPort:
      Fail(ui_, "Cannot parse port number for IP Modem - " + std::string(address));
      return false;
    case IPModemError::NoSocket: Fail(ui_, "IP Modem Failure -- General Socket Error"); return false;
    case IPModemError::NoConnect:
      Fail(ui_, "Cannot connect to IP Modem at " + sock.host + ":" + std::to_string(sock.port));
      return false;
    case IPModemError::None: break;
  }
  port_ = ModemPort(std::move(sock.fd), true);
  // Login texts and initialisation steps come from the connection's own section in the tarsk
  // settings file.
  const std::string section = ConnectionSectionName(name_);
  const SettingPlace place{tarsk::Place().file, section};
  std::string reply;
  const std::string user = Cut(RawSetting(place, modem_row::Username), kSettingChars);
  // A username or password is sent only when set, and each first waits up to 10 seconds for its
  // prompt.
  if (!user.empty()) {
    if (Prompt(reply, "Username+++User name+++User+++Login", 10) == 0) {
      Fail(ui_, "IP Modem connection failed, waiting for login/username prompt");
      return false;
    }
    (void)Write(user + "\r\n");
  }
  const std::string password = Cut(RawSetting(place, modem_row::Password), kSettingChars);
  if (!password.empty()) {
    if (Prompt(reply, "Password+++pass", 10) == 0) {
      Fail(ui_, "IP Modem connection failed, waiting for password prompt");
      return false;
    }
    (void)Write(password + "\r\n");
  }
  // Steps are numbered from 1, and the first empty wait-for ends the list; a step's send text is
  // optional. Both texts go through UnescapeCRLF, and each send is followed by a one-second pause.
  for (unsigned n = 1; n <= kMaxInitSteps; ++n) {
    const std::string waitFor = UnescapeCRLF(Cut(RawSetting(place, modem_row::IPModemInitWaitFor, n), kSettingChars));
    if (waitFor.empty()) break;
    if (Prompt(reply, waitFor, 30) == 0) {
      Fail(ui_, "IP Modem connection failed, waiting for prompt:  " + waitFor);
      return false;
    }
    const std::string send = UnescapeCRLF(Cut(RawSetting(place, modem_row::IPModemInitSend, n), kSettingChars));
    if (!send.empty()) {
      (void)Write(send);
      Pause(1000);
    }
  }
  // After the steps, a pause and flushed input drop any earlier output, two CRs wake the modem,
  // and ATE1 turns echo on before the wait for OK.
  Pause(3000);
  (void)FlushInput(port_);
  (void)Write("\r");
  Pause(1000);
  (void)Write("\r");
  Pause(1000);
  (void)Write("ATE1\r");
  Pause(100);
  if (Prompt(reply, "OK", 30) == 0) {
    // A login word in the reply means the modem still wants a username, and the message names the
    // section where it must be added.
    if (FindStringNoCase(reply, "Username") != std::string::npos ||
        FindStringNoCase(reply, "User") != std::string::npos || FindStringNoCase(reply, "Login") != std::string::npos) {
      Fail(ui_, "IP Modem requires username for connection.\r\nEdit TARSK.INI, and add Username= setting under [" +
                    section + "] header.");
      return false;
    }
    Fail(ui_, "IP Modem connection failed, waiting for prompt:  OK");
  }
  (void)Write("AT\r");
  // The connection counts as open only when a final AT brings OK within 30 seconds.
  if (Prompt(reply, "OK", 30) != 0) return true;
  Fail(ui_, "IP Modem connection failed, waiting for prompt:  OK");
  return false;
}

bool ModemTester::Open() {
  // Names beginning "IPModem - " in any case take the socket path, skipping that 10-character
  // prefix; a failed IP opening closes the socket here.
  if (TextStartsWithNoCase(name_, "IPModem - ")) {
    const bool opened = OpenIPModem(std::string_view(name_).substr(10));
    if (!opened) port_.Close();
    return opened;
  }
  // A "COMn:" port, or a named modem's device used as a serial port.
  const std::string device = DeviceOf(name_);
  // At most two attempts: when the first opens the port but no rate answers, Reset runs and the
  // opening is tried once more; a port that cannot be opened, or a failed reset, ends it at once.
  // A COM name is handed to Reset as it is, any other name as its device path.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool unanswered = false;
    if (OpenSerial(name_, device, unanswered)) return true;
    if (!unanswered || attempt > 0 || !Reset(ComPortNumber(name_) ? name_ : device)) return false;
  }
  return false;
}

bool ModemTester::Reset(const std::string& portName) {
  std::string name = portName;
  // "COM3" becomes "COM3:", the form the port lists use; names already ending in ":" and device
  // paths stay as they are.
  if (TextStartsWithNoCase(name, "COM") && !name.empty() && name.back() != ':') name += ':';
  const std::string device = DeviceOf(name);
  if (!OpenExclusive(name, device)) return false;
  // Each step hangs up first and tries a rate pair, the faster rate again.
  static constexpr std::array<std::array<unsigned, 2>, 6> kLadder{
      {{115200, 0}, {115200, 57600}, {57600, 38400}, {38400, 19200}, {19200, 9600}, {9600, 0}}};
  std::string reply;
  bool answered = false;
  // The first step tries 115200 alone; each later step first sends "+++ATH0" to hang up, then
  // tries its pair, so 115200 is probed twice and 9600 last. The ladder stops at the first rate
  // that answers.
  for (size_t step = 0; step < kLadder.size() && !answered; ++step) {
    if (step > 0) {
      (void)Write("+++ATH0\r");
      (void)Read(reply, 1);
    }
    for (unsigned baud : kLadder[step]) {
      if (baud != 0 && Probe(baud)) {
        answered = true;
        break;
      }
    }
  }
  // A functional reset with AT+CFUN=1,1 waits 15 seconds for the restart; if that is refused,
  // plain AT+CFUN=1 waits 5. The port is closed either way, so Open can reopen it.
  if (answered) {
    if (Command("AT+CFUN=1,1\r", reply, 10) == Step::kOK) {
      Pause(15000);
    } else if (Command("AT+CFUN=1\r", reply, 10) == Step::kOK) {
      Pause(5000);
    }
  }
  port_.Close();
  return answered;
}

// The first non-blank character after "+CFUN:" (any case), 0 when there is none.
char CfunValue(const std::string& reply) {
  // For example "+CFUN: 1" gives '1'; the 6 characters skipped are "+CFUN:" itself.
  const size_t at = FindStringNoCase(reply, "+CFUN:");
  if (at == std::string::npos) return 0;
  for (size_t i = at + 6; i < reply.size(); ++i) {
    if (reply[i] != ' ' && reply[i] != '\t') return reply[i];
  }
  return 0;
}

// Returns true only when the modem reports a +CFUN value other than 1 and was then asked to switch
// on; a reply without +CFUN leaves the modem alone. Script then waits 5 seconds.
bool ModemTester::SwitchOnIfOff(std::string& reply) {
  (void)Write("AT+CFUN?\r");
  (void)Read(reply, 30);
  if (FindStringNoCase(reply, "+CFUN:") == std::string::npos || CfunValue(reply) == '1') return false;
  (void)Write("AT+CFUN=1\r");
  (void)Read(reply, 30);
  return true;
}

// Runs when both AT+CSMS settings were refused: switches the modem on if needed, then up to eight
// times waits 5 seconds and retries both settings, also accepting a query whose OK reply holds
// "+CSMS:". After eight misses the last reply is shown.
bool ModemTester::RecoverSMS(std::string& reply) {
  (void)Write("AT+CFUN?\r");
  (void)Read(reply, 30);
  if (CfunValue(reply) != '1') {
    (void)Write("AT+CFUN=1\r");
    (void)Read(reply, 30);
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    Pause(5000);
    if (Command("AT+CSMS=0\r", reply, 30) == Step::kOK || Command("AT+CSMS=128\r", reply, 30) == Step::kOK) {
      return true;
    }
    if (Command("AT+CSMS?\r", reply, 30) == Step::kOK && reply.find("+CSMS:") != std::string::npos) return true;
  }
  Fail(ui_, "Modem does not support SMS --\r\n\r\n" + reply);
  return false;
}

bool ModemTester::Script(const std::string& pin) {
  // From here the script timeouts replace the opening timeouts set in OpenExclusive.
  port_.timeouts = kScriptTimeouts;  // SetModemTimeouts
  std::string reply;
  if (SwitchOnIfOff(reply)) Pause(5000);

  // The PIN is sent only when one is given and the SIM does not already report READY; a refused
  // PIN ends the test with the modem's reply.
  if (!pin.empty() && Write("AT+CPIN?\r")) {
    (void)Read(reply, 5);
    if (FindStringNoCase(reply, "READY") == std::string::npos && Write("AT+CPIN=\"" + pin + "\"\r")) {
      (void)Read(reply, 30);
      if (!HasOKResponse(reply)) {
        Fail(ui_, "Invalid PIN --\r\n\r\n" + reply);
        return false;
      }
      (void)Write("AT+CPIN?\r");
      (void)Read(reply, 25);
    }
  }

  // ATZ resets, then ATE0V1 turns echo off with verbose answers; each step has its own message for
  // a failed send, no answer, or an answer without OK.
  switch (Command("ATZ\r", reply, 30)) {
    case Step::kSendFailed: Fail(ui_, "Unable to send initialization command to modem"); return false;
    case Step::kNoAnswer: Fail(ui_, "Error waiting for initialization response from modem"); return false;
    case Step::kNoOK: Fail(ui_, "Error initializing modem --\r\n\r\n" + reply); return false;
    case Step::kOK: break;
  }
  switch (Command("ATE0V1\r", reply, 30)) {
    case Step::kSendFailed: Fail(ui_, "Unable to send initial command to modem"); return false;
    case Step::kNoAnswer: Fail(ui_, "Error waiting for initial response from modem"); return false;
    case Step::kNoOK: Fail(ui_, "Error initialising modem --\r\n\r\n" + reply); return false;
    case Step::kOK: break;
  }

  bool smsReady = false;
  // Service 0 is tried first, then 128; a failed send or silence ends the test, while two refusals
  // hand over to RecoverSMS.
  for (const char* csms : {"AT+CSMS=0\r", "AT+CSMS=128\r"}) {
    const Step step = Command(csms, reply, 30);
    if (step == Step::kSendFailed) {
      Fail(ui_, "Unable to send SMS initialization command to modem");
      return false;
    }
    if (step == Step::kNoAnswer) {
      Fail(ui_, "Error waiting for SMS initialization response from modem");
      return false;
    }
    if (step == Step::kOK) {
      smsReady = true;
      break;
    }
  }
  if (!smsReady && !RecoverSMS(reply)) return false;

  const Step pdu = Command("AT+CMGF=0\r", reply, 30);
  if (pdu == Step::kSendFailed) {
    Fail(ui_, "Unable to send SMS PDU mode initialization command to modem");
    return false;
  }
  if (pdu == Step::kNoAnswer) {
    Fail(ui_, "Error waiting for SMS PDU mode initialization response from modem");
    return false;
  }
  // In PDU mode, AT+CMGS=86 should bring the message prompt rather than OK, so an OK within 5
  // seconds means sending is not supported. ESC then drops the pending message, and a CR and AT
  // bring the modem back to commands before success is shown.
  if (pdu == Step::kOK) {
    if (!Write("AT+CMGS=86\r")) {
      Fail(ui_, "Unable to send SMS message command to modem");
      return false;
    }
    if (Read(reply, 5) != 0 && HasOKResponse(reply)) {
      Fail(ui_, "Modem does not properly support command for sending SMS (AT+CMGS)");
      return false;
    }
    (void)Write("\x1b");
    Pause(100);
    (void)Write("\r");
    Pause(100);
    (void)Write("AT\r");
    (void)Read(reply, 5);
    Show(ui_, "Modem successfully tested!", BoxIcon::kInformation);
    return true;
  }
  static constexpr const char* kTextOnly = "Modem successfully tested!\r\n\r\nModem supports text messages only.";
  // When PDU mode is refused, text mode is tried; if that is refused too, a CSMS query with
  // "+CSMS:" in its OK reply still counts as a text-only pass.
  switch (Command("AT+CMGF=1\r", reply, 30)) {
    case Step::kSendFailed: Fail(ui_, "Unable to send SMS text mode initialization command to modem"); return false;
    case Step::kNoAnswer: Fail(ui_, "Error waiting for SMS text mode initialization response from modem"); return false;
    case Step::kOK: Show(ui_, kTextOnly, BoxIcon::kInformation); return true;
    case Step::kNoOK: break;
  }
  if (Command("AT+CSMS?\r", reply, 30) == Step::kOK && reply.find("+CSMS:") != std::string::npos) {
    Show(ui_, kTextOnly, BoxIcon::kInformation);
    return true;
  }
  Fail(ui_, "Modem does not support SMS text or PDU mode commands --\r\n\r\n" + reply);
  return false;
}

bool ModemTester::Run(const std::string& pin) {
  // The generic message follows any specific message the opening already showed.
  if (!Open()) {
    Fail(ui_, "Unable to access modem, ensure that it is powered on and passes diagnostic tests.");
    return false;
  }
  const bool passed = Script(pin);
  // The port is closed whatever the script's result.
  port_.Close();
  return passed;
}

}  // namespace

bool IsValidPin(std::string_view pin) {
  // Digits only; an empty PIN passes, and the script then sends no PIN.
  return std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool TestModem(UiPort& port, const std::string& name, const std::string& pin) {
  if (!IsValidPin(pin)) {
    Fail(port, kInvalidPinText);
    return false;
  }
  // The busy state covers only the test itself, beginning after the PIN check and ending once Run
  // returns.
  port.BeginBusy();
  ModemTester tester(port, name);
  const bool passed = tester.Run(pin);
  port.EndBusy();
  return passed;
}

std::vector<std::string> ListTAPIModems() {
  std::vector<std::string> names;
  // Names are the entries of the serial-by-id folder, without "." and "..", sorted; a folder that
  // cannot be opened gives an empty list.
  const std::string folder = SerialByIdFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = ::readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(entry);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> OpenableComPorts() {
  std::vector<std::string> ports;
  // Each COM number is opened to test it; gaps up to COM50 are passed over, but the first number
  // above 50 that fails ends the scan, so with only COM1 and COM60 present just "COM1:" is listed.
  for (unsigned n = 1; n <= kMaxComProbed; ++n) {
    OpenError error = OpenError::None;
    int code = 0;
    const UniqueFd fd = OpenCharDevice(ComDevice(n), error, code);
    if (fd) {
      ports.push_back("COM" + std::to_string(n) + ":");
    } else if (n > 50) {
      break;
    }
  }
  return ports;
}
