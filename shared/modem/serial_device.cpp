// The devices of modem names and their exclusive opening (see serial_device.h).
#include "shared/modem/serial_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "platform/serial_by_id.h"
#include "shared/http/http_client.h"
#include "shared/settings/setting_table.h"
#include "shared/settings/tarsk_ini_source.h"
#include "shared/text/text_util.h"

// [SerialPorts] of TARSK.INI: the device of each "COMn:" name.
#define SERIAL_PORTS_SETTINGS(X) X(Numbered, COM, "COM", "", Text<>)

namespace serial_ports {
namespace {
using SettingSource = TarskIniSource<"SerialPorts">;
}  // namespace
// Expands into the [SerialPorts] setting that ComDevice reads as serial_ports::COM(n), read
// through the TARSK.INI source named above.
SERIAL_PORTS_SETTINGS(SETTING_DECLARE)
SERIAL_PORTS_SETTINGS(SETTING_DEFINE)
}  // namespace serial_ports

namespace {

// Only these six rates are accepted. Any other rate, 4800 for example, gives B0, which SetLine
// treats as unsupported and fails on before the line is changed.
speed_t SpeedCode(unsigned baud) {
  switch (baud) {
    case 115200: return B115200;
    case 57600: return B57600;
    case 38400: return B38400;
    case 19200: return B19200;
    case 9600: return B9600;
    case 2400: return B2400;
    default: return B0;
  }
}

}  // namespace

std::optional<unsigned> ComPortNumber(std::string_view name) {
  // At least five characters are needed: "COM", one digit and the colon. The prefix test ignores
  // case, so "com3:" is accepted.
  if (name.size() < 5 || !TextStartsWithNoCase(name, "COM") || name.back() != ':') return std::nullopt;
  // Drops "COM" and the trailing colon. For "COM12:" the size is 6, so substr(3, 2) gives "12".
  const std::string_view digits = name.substr(3, name.size() - 4);
  // Every character must be a digit, so "COM1a:" and "COM-1:" are rejected before parsing.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return ParseLeadingDecimal(digits);
}

std::string ComDevice(unsigned n) {
  std::string device = serial_ports::COM(n);
  // Without a setting, COM1 maps to /dev/ttyS0. COM0 also maps to /dev/ttyS0, because n - 1 on an
  // unsigned 0 would wrap.
  if (device.empty()) device = "/dev/ttyS" + std::to_string(n == 0 ? 0 : n - 1);
  return device;
}

UniqueFd OpenCharDevice(const std::string& path, OpenError& error, int& code) {
  error = OpenError::None;
  // O_NONBLOCK keeps open from waiting for the line. O_NOCTTY keeps the modem from becoming the
  // controlling terminal.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    code = errno;
    // EBUSY is what a terminal already held under TIOCEXCL returns, so it is reported as Busy
    // rather than as a failure.
    error = code == EBUSY ? OpenError::Busy : OpenError::Other;
    return {};
  }
  struct stat st {};
  // Regular files and directories are refused with ENODEV, even though open succeeded.
  if (::fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    code = ENODEV;
    error = OpenError::Other;
    return {};
  }
  // A non-blocking exclusive lock: a second opener of the same device fails at once with
  // EWOULDBLOCK, reported as Busy. The lock ends when the returned descriptor is closed.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    code = errno;
    error = code == EWOULDBLOCK ? OpenError::Busy : OpenError::Other;
    return {};
  }
  if (::isatty(fd.get())) (void)::ioctl(fd.get(), TIOCEXCL);  // other openers fail; we hold the flock anyway
  return fd;
}

bool SetLine(int fd, unsigned baud) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  const speed_t code = SpeedCode(baud);
  if (code == B0) return false;
  ::cfmakeraw(&t);
  // Clears parity, two stop bits, the character size and RTS/CTS flow control, then sets 8 bits.
  // CLOCAL ignores the modem control lines and CREAD enables the receiver.
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN and VTIME of 0 make read return at once with whatever has arrived, and 0 when nothing
  // has.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool SetRawKeepingSpeed(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  // The current output speed is read here and then applied to both directions. B0 is left
  // untouched.
  const speed_t speed = ::cfgetospeed(&t);
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (speed != B0) {
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
  }
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

int GetModemAttachedTo(std::string_view friendlyName, std::string& portName) {
  // An empty name would match every entry, so nothing is looked up.
  if (friendlyName.empty()) return 0;
  const std::string folder = SerialByIdFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int found = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    // The first matching entry in readdir order wins. portName is left unchanged when nothing
    // matches.
    if (FindStringNoCase(entry, friendlyName) != std::string_view::npos) {
      portName = folder + "/" + std::string(entry);
      found = 1;
      break;
    }
  }
  ::closedir(dir);
  return found;
}


IPModemSocket ConnectIPModem(std::string_view address) {
  IPModemSocket out;
  SplitHostPort(address, out.host, out.port);
  // Both a positive port and an explicit colon in the address are required.
  if (out.port <= 0 || address.find(':') == std::string_view::npos) {
    out.error = IPModemError::BadPort;
    return out;
  }
  net::Opened opened = net::OpenSocket(AF_INET);
  if (!opened.fd) {
    out.error = IPModemError::NoSocket;
    return out;
  }
  if (ConnectToServer(opened.fd.get(), out.host.c_str(), out.port) != 0) {
    out.error = IPModemError::NoConnect;
    return out;
  }
  (void)net::SetBlocking(opened.fd.get(), false);
  (void)net::SetSendBuffer(opened.fd.get(), 0);  // the system keeps its minimum
  // The descriptor is handed over only on success; every failure returns with an empty fd and
  // error set.
  out.fd = std::move(opened.fd);
  return out;
}
