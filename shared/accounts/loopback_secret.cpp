// The loop-back account's per-installation secret (see loopback_secret.h).
#include "shared/accounts/loopback_secret.h"

#include <sys/random.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <span>
#include <mutex>

#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/frame/trace_log.h"

namespace {

constexpr size_t kSecretBytes = 32;
constexpr size_t kLeastSecretChars = 32;  // a shorter file is not trusted

std::mutex g_lock;
std::string g_secret;  // guarded by g_lock; empty until read

std::string Path() { return GetPrivateDataDirectory() + std::string(kLoopbackSecretFile); }

// The secret of the file at path; "" when there is none fit to use. A file
// that others may read is made private first: the secret was exposed only to
// whoever could already read the data folder.
std::string ReadSecret(const std::string& path) {
  struct stat st {};
  UniqueFd fd = OpenRegularFile(path, O_RDONLY, &st);
  if (!fd) return "";
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return "";
  std::string text;
  if (!ReadOpenFile(fd.get(), text, 4096)) return "";
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text.size() >= kLeastSecretChars ? text : "";
}

std::string MakeSecret(const std::string& path) {
  unsigned char bytes[kSecretBytes];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
  const std::string secret = UpperHex(std::span<const uint8_t>(bytes, sizeof bytes));
  FileDraft draft;
  if (!draft.Open(path, 0600) || ::fchmod(draft.fd(), 0600) != 0 || !draft.Write(secret + "\r\n")) return "";
  if (!draft.LinkAs(path)) return errno == EEXIST ? ReadSecret(path) : "";  // the other service was first
  (void)WaitForFlush(draft.ticket());  // read back from disk after a crash either way
  return secret;
}

}  // namespace

std::string LoopbackSecret() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_secret.empty()) return g_secret;
  const std::string path = Path();
  g_secret = ReadSecret(path);
  if (g_secret.empty() && errno == ENOENT) g_secret = MakeSecret(path);
  if (g_secret.empty()) WriteDebugLogF("LocalSystem", "Unable to read or make %s", path.c_str());
  return g_secret;
}

bool IsLoopbackSecret(std::string_view password) {
  const std::string secret = LoopbackSecret();
  if (secret.empty() || password.size() != secret.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < secret.size(); ++i) {
    differ |= static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(password[i])) ^
                                         std::toupper(static_cast<unsigned char>(secret[i])));
  }
  return differ == 0;
}

void ForgetLoopbackSecretForTests() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_secret.clear();
}
