// Relaunching the program with its socket and secrets (see relaunch.h).
#include "config/shell/relaunch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/net.h"
#include "platform/write_all.h"

namespace {

// Relaunch writes the three secrets, one per line, into a pipe and clears close-on-exec on the
// listening socket and the pipe's read end. It puts both descriptor numbers into this variable as
// "listening:read" and re-executes its own file; if exec fails, it removes the variable and marks
// the socket close-on-exec again. In the new image, TakeUiHandover reads and removes the variable,
// reads the pipe to its end, splits the three lines and checks the socket.
constexpr const char* kHandoverVariable = "TARSK_UI_HANDOVER";

bool KeepOpenAcrossExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

}  // namespace

void Relaunch(int listening, const UiSecrets& secrets, const std::vector<std::string>& arguments) {
  // The secrets go through a pipe, not the environment others may read.
  int pipeEnds[2];
  // Both ends start close-on-exec; only the read end is later made inheritable.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
  UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);
  if (!WriteAll(writeEnd.get(), secrets.token + "\n" + secrets.cookie + "\n" + secrets.csrf + "\n")) return;
  // The write end is closed before exec so that the new image's read loop sees end-of-file.
  writeEnd.reset();
  if (!KeepOpenAcrossExec(listening) || !KeepOpenAcrossExec(readEnd.get())) return;
  // For example, socket 5 and read end 7 give "5:7".
  const std::string handover = std::to_string(listening) + ":" + std::to_string(readEnd.get());
  ::setenv(kHandoverVariable, handover.c_str(), 1);
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  // The pointers refer into the local copy, which lives until execv.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Flushes stdio buffers, whose contents exec would otherwise discard.
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv.data());
  ::unsetenv(kHandoverVariable);
  ::fcntl(listening, F_SETFD, FD_CLOEXEC);
}

std::optional<UiHandover> TakeUiHandover() {
  const char* text = std::getenv(kHandoverVariable);
  if (text == nullptr) return std::nullopt;
  const std::string value = text;
  ::unsetenv(kHandoverVariable);
  const size_t colon = value.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // atoi stops at the colon, so this reads the first number.
  const int listening = std::atoi(value.c_str());
  UniqueFd secretsFd(std::atoi(value.c_str() + colon + 1));
  ::fcntl(secretsFd.get(), F_SETFD, FD_CLOEXEC);
  std::string secrets;
  char buffer[512];
  // Reads until read returns 0 at end-of-file; any read error gives no handover.
  for (ssize_t n; (n = ::read(secretsFd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) return std::nullopt;
    secrets.append(buffer, static_cast<size_t>(n));
  }
  UiHandover handover;
  const size_t a = secrets.find('\n');
  const size_t b = a == std::string::npos ? a : secrets.find('\n', a + 1);
  const size_t c = b == std::string::npos ? b : secrets.find('\n', b + 1);
  if (c == std::string::npos || listening < 0 || !net::LocalAddress(listening)) return std::nullopt;
  handover.secrets.token = secrets.substr(0, a);
  // For "t\nc\nx\n", a=1, b=3, c=5, so cookie is substr(2,1)="c" and csrf is substr(4,1)="x".
  handover.secrets.cookie = secrets.substr(a + 1, b - a - 1);
  handover.secrets.csrf = secrets.substr(b + 1, c - b - 1);
  handover.listening.reset(listening);
  return handover;
}
