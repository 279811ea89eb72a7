// The devices a modem name stands for and their exclusive opening: the
// "COMn:" names mapped through [SerialPorts], the by-id folder where named
// modems stand, the raw 8N1 line and the IP modem's socket. Both programs
// open modems only through here, so a device one holds the other reports busy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

// "COM", one or more digits and a colon, nothing more: the port number.
std::optional<unsigned> ComPortNumber(std::string_view name);
// The device of "COMn:": [SerialPorts] COMn, default /dev/ttyS<n-1>.
std::string ComDevice(unsigned n);

enum class OpenError { None, Busy, Other };

// A character device, read and write, non-blocking, not our controlling
// terminal, ours alone (TIOCEXCL and an flock). A device someone holds gives
// Busy; code is the errno of a failure.
[[nodiscard]] UniqueFd OpenCharDevice(const std::string& path, OpenError& error, int& code);
// Raw 8N1 at baud, no flow control.
[[nodiscard]] bool SetLine(int fd, unsigned baud);
// Raw 8N1 keeping the device's speed (a device named by path is set up by the system).
[[nodiscard]] bool SetRawKeepingSpeed(int fd);

// The device of a modem named friendlyName: the entry of the by-id folder
// whose name contains it, case-insensitively.
int GetModemAttachedTo(std::string_view friendlyName, std::string& portName);

// The socket of an IP modem at "host:port", connected, non-blocking, with
// the smallest send buffer. Its failures as the two programs word them.
enum class IPModemError { None, BadPort, NoSocket, NoConnect };
struct IPModemSocket {
  UniqueFd fd;
  IPModemError error = IPModemError::None;
  std::string host;
  int port = -1;
};
[[nodiscard]] IPModemSocket ConnectIPModem(std::string_view address);
