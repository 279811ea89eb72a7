// Halvec's TLS sessions over the caller's blocking sockets: library start,
// client and server handshakes, send, receive and the pending count. Loaded
// by name by the gateway, the SMPP library and the configuration program.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "outside/halvec/halvec.h"
#include "outside/halvec/halvec_internal.h"
#include "platform/net.h"

namespace halvec {
namespace {

constexpr int kHandshakeSeconds = 30;
// A peer that stops in the middle of a record or stops reading must not hold
// the connection thread for ever; set on sockets the caller left without limits.
constexpr int kStallSeconds = 180;

struct Session {
  SSL* ssl = nullptr;
  int socket = -1;
};

// ---- A socket BIO that sends with MSG_NOSIGNAL (a vanished peer gives EPIPE, never SIGPIPE).
int SocketOf(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int BioWrite(BIO* b, const char* data, int length) {
  BIO_clear_retry_flags(b);
  const long n = net::SendOnce(SocketOf(b), std::string_view(data, static_cast<size_t>(length)));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
  return static_cast<int>(n);
}

int BioRead(BIO* b, char* data, int length) {
  BIO_clear_retry_flags(b);
  const long n = net::ReceiveOnce(SocketOf(b), std::span<char>(data, static_cast<size_t>(length)));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(b);
  return static_cast<int>(n);
}

long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
int BioCreate(BIO* b) { BIO_set_init(b, 1); return 1; }
int BioDestroy(BIO*) { return 1; }

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "halvec socket");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
      BIO_meth_set_destroy(m, BioDestroy);
    }
    return m;
  }();
  return method;
}

// ---- Contexts, built again when SSL.INI or a certificate file changes -------
struct CtxFree { void operator()(SSL_CTX* c) const { SSL_CTX_free(c); } };
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

std::mutex g_ContextLock;  // guards the two cached contexts and their keys
CtxPtr g_Client, g_Server;
std::string g_ClientKey, g_ServerKey, g_ServerReason;

std::string StatKey(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return path + ":-;";
  return path + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_size) + ";";
}

CtxPtr BuildClient(const Settings& s, std::string& note) {
  CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Servers that end a read-until-close answer without close_notify are common;
  // the HTTP layer checks lengths itself.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (s.verifyPeer) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx.get());
    if (!s.caFile.empty() && SSL_CTX_load_verify_locations(ctx.get(), s.caFile.c_str(), nullptr) != 1)
      note = "CAFile " + s.caFile + " could not be read: " + TakeOpenSslErrors();
  }
  ERR_clear_error();
  return ctx;
}

CtxPtr BuildServer(const Settings& s, std::string& reason) {
  InstalledCertificate installed;
  if (!FindInstalledCertificate(s, installed, reason)) return nullptr;
  CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) { reason = TakeOpenSslErrors(); return nullptr; }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), installed.chainFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), installed.key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    reason = "server certificate " + installed.chainFile + " could not be used: " + TakeOpenSslErrors();
    return nullptr;
  }
  return ctx;
}

// A new reference to the current context (nullptr with a reason when none).
SSL_CTX* ClientContext(std::string& note) {
  const Settings s = ReadSettings();
  const std::string key = StatKey(IniPath()) + StatKey(s.caFile);
  std::lock_guard lock(g_ContextLock);
  static std::string lastNote;
  if (!g_Client || key != g_ClientKey) {
    lastNote.clear();
    g_Client = BuildClient(s, lastNote);
    g_ClientKey = key;
  }
  note = lastNote;
  if (g_Client) SSL_CTX_up_ref(g_Client.get());
  return g_Client.get();
}

SSL_CTX* ServerContext(std::string& reason) {
  const Settings s = ReadSettings();
  const std::string key = StatKey(IniPath()) + StatKey(s.certificateFile) + StatKey(s.privateKeyFile) +
                          StatKey(s.signedCertificateFile);
  std::lock_guard lock(g_ContextLock);
  if (key != g_ServerKey) {
    g_ServerReason.clear();
    g_Server = BuildServer(s, g_ServerReason);
    g_ServerKey = key;
  }
  reason = g_ServerReason;
  if (g_Server) SSL_CTX_up_ref(g_Server.get());
  return g_Server.get();
}

// Thread's host name for the next client handshake (see sslSetSessionHost).
thread_local std::string t_SessionHost;
// Thread's limit for the next handshake (see sslSetHandshakeLimit); 0: none.
thread_local int t_HandshakeLimitMs = 0;

std::string DescribeFailure(SSL* ssl, int result, bool client) {
  std::string text = client ? "SSL/TLS handshake with the server failed" : "SSL/TLS handshake with the client failed";
  const int error = SSL_get_error(ssl, result);
  const long verify = SSL_get_verify_result(ssl);
  if (client && verify != X509_V_OK) {
    text += ": certificate verification failed: ";
    text += X509_verify_cert_error_string(verify);
  }
  const std::string queued = TakeOpenSslErrors();
  if (!queued.empty()) text += ": " + queued;
  else if (error == SSL_ERROR_SYSCALL) text += errno ? std::string(": ") + std::strerror(errno) : ": connection closed by peer";
  else if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) text += ": timed out";
  return text;
}

HalvecSession StartSession(int socket, char* diagnostic, bool client) {
  WriteDiagnostic(diagnostic, "");
  const std::string host = std::exchange(t_SessionHost, std::string());
  const int limitMs = std::exchange(t_HandshakeLimitMs, 0);
  if (socket < 0) {
    WriteDiagnostic(diagnostic, "SSL/TLS: no socket");
    return nullptr;
  }
  std::string note;
  SSL_CTX* ctx = client ? ClientContext(note) : ServerContext(note);
  if (!ctx) {
    WriteDiagnostic(diagnostic, "SSL/TLS not available: " + note);
    return nullptr;
  }
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session holds its own reference
  BIO* bio = ssl ? BIO_new(SocketMethod()) : nullptr;
  if (!bio) {
    SSL_free(ssl);
    WriteDiagnostic(diagnostic, "SSL/TLS: out of memory: " + TakeOpenSslErrors());
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  SSL_set_bio(ssl, bio, bio);
  if (client && !host.empty()) {
    if (net::Address::Numeric(host, 0)) {
      // An address is checked against the certificate's IP entries and is
      // never sent as a server name.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      // Name for the server's virtual host and for the certificate's name check.
      SSL_set_tlsext_host_name(ssl, host.c_str());
      SSL_set1_host(ssl, host.c_str());
    }
  }

  // The handshake runs on the socket made non-blocking, so that every wait
  // counts against one deadline: a peer sending a byte now and then cannot
  // stretch it.
  const bool wasBlocking = net::IsBlocking(socket);
  if (wasBlocking) net::SetBlocking(socket, false);
  Deadline deadline = Deadline::After(std::chrono::seconds(kHandshakeSeconds));
  if (limitMs > 0) deadline = deadline.Sooner(Deadline::After(std::chrono::milliseconds(limitMs)));
  int result;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    result = client ? SSL_connect(ssl) : SSL_accept(ssl);
    if (result == 1) break;
    const int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
    const net::Status waited = error == SSL_ERROR_WANT_READ ? net::WaitReadable(socket, deadline)
                                                              : net::WaitWritable(socket, deadline);
    if (waited != net::Status::kOk) break;  // described as timed out: the session still wants to read or write
  }
  if (wasBlocking) net::SetBlocking(socket, true);
  // A peer that stops in the middle of a record or stops reading later.
  if (const auto before = net::GetBlockingLimits(socket)) {
    const auto stall = std::chrono::milliseconds(std::chrono::seconds(kStallSeconds));
    net::SetBlockingLimits(socket, {before->receive.count() ? before->receive : stall,
                                    before->send.count() ? before->send : stall});
  }
  if (result != 1) {
    WriteDiagnostic(diagnostic, DescribeFailure(ssl, result, client));
    SSL_free(ssl);
    return nullptr;
  }
  std::string info = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
  if (client && SSL_get_verify_mode(ssl) == SSL_VERIFY_NONE) info += ", server certificate not checked (VerifyPeer=No)";
  if (!note.empty()) info += "; " + note;
  WriteDiagnostic(diagnostic, info);
  return new Session{ssl, socket};
}

Session* AsSession(HalvecSession s) { return static_cast<Session*>(s); }

}  // namespace
}  // namespace halvec

using namespace halvec;

extern "C" {

int sslInitLib(void) {
  static std::once_flag once;
  static int usable = 0;
  std::call_once(once, [] {
    if (OPENSSL_init_ssl(0, nullptr) != 1 || !SocketMethod()) return;
    CtxPtr probe(SSL_CTX_new(TLS_client_method()));
    usable = probe ? 1 : 0;
    ERR_clear_error();
  });
  return usable;
}

int sslTermLib(void) {
  std::lock_guard lock(g_ContextLock);
  g_Client.reset();
  g_Server.reset();
  g_ClientKey.clear();
  g_ServerKey.clear();
  return 1;
}

HalvecSession sslInitSession(int socket, char* diagnosticOut) { return StartSession(socket, diagnosticOut, true); }

HalvecSession sslAcceptSession(int socket, char* diagnosticOut) { return StartSession(socket, diagnosticOut, false); }

void sslSetSessionHost(const char* host) { t_SessionHost = host ? host : ""; }

void sslSetHandshakeLimit(int milliseconds) { t_HandshakeLimitMs = milliseconds > 0 ? milliseconds : 0; }

void sslFreeSession(HalvecSession session) {
  Session* s = AsSession(session);
  if (!s) return;
  // Tell the peer we are done; the caller closes the socket, so no answer is awaited.
  if (!(SSL_get_shutdown(s->ssl) & SSL_SENT_SHUTDOWN) && SSL_is_init_finished(s->ssl)) SSL_shutdown(s->ssl);
  SSL_free(s->ssl);
  ERR_clear_error();
  delete s;
}

int sslSend(HalvecSession session, const void* data, int length) {
  Session* s = AsSession(session);
  if (!s || length < 0 || (!data && length > 0)) return -1;
  if (length == 0) return 0;
  ERR_clear_error();
  const int n = SSL_write(s->ssl, data, length);
  if (n <= 0) ERR_clear_error();
  return n > 0 ? n : -1;
}

int sslRecv(HalvecSession session, void* buffer, int length) {
  Session* s = AsSession(session);
  if (!s || length <= 0 || !buffer) return -1;
  ERR_clear_error();
  const int n = SSL_read(s->ssl, buffer, length);
  if (n > 0) return n;
  const int error = SSL_get_error(s->ssl, n);
  ERR_clear_error();
  return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

int sslDataPending(HalvecSession session) {
  Session* s = AsSession(session);
  if (!s) return -1;
  return SSL_pending(s->ssl);
}

}  // extern "C"
