// Tests of Halvec loaded by name (LoadHalvecLibrary) against openssl
// s_client and s_server: certificate generation and the SSL.INI settings,
// server and client handshakes, peer verification, pending data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/outside/bound_libraries.h"
#include "tests/shared/http_peers/peer_process.h"

using namespace http_test;

namespace {

class HalvecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProgramFolder();
    api_ = BoundHalvec();
    ASSERT_NE(api_, nullptr) << "libHalvec.so must be in TARSK_BIN";
    ASSERT_NE(api_->sslInitLib(), 0);
    // Both calls must return non-zero, so starting the library again while it is already started
    // is accepted rather than refused.
    ASSERT_NE(api_->sslInitLib(), 0);  // a second start is harmless
  }
  std::string Ini() const { return data_.Path("SSL.INI"); }
  void Set(const char* key, const std::string& value) { IniWriteProfileString(Ini().c_str(), "SSL", key, value.c_str()); }

  DataFolder data_;
  const HalvecApi* api_ = nullptr;
  // Zero-filled, so it reads as an empty string until a failing call writes its reason there; its
  // size is the bound the library is expected to keep within.
  std::vector<char> diagnostic_ = std::vector<char>(kHalvecDiagnosticSize, '\0');
};

TEST_F(HalvecTest, GeneratedCertificateServesOpensslClient) {
  // The fresh data folder has no certificate yet, so this must report 0.
  EXPECT_EQ(api_->sslServerCertExists(), 0);
  EXPECT_EQ(api_->sslGenerateCertificate("XX", "", "", "Test Co", "", "localhost", "a@b.example", "secret"), 1);
  // Generation also records the file names it wrote into SSL.INI, and sslServerCertExists then
  // finds the pair through those keys.
  EXPECT_EQ(IniGetString(Ini().c_str(), "SSL", "CertificateFile"), "SSL.CRT");
  EXPECT_EQ(IniGetString(Ini().c_str(), "SSL", "PrivateKeyFile"), "SSL.KEY");
  EXPECT_TRUE(std::filesystem::exists(data_.Path("SSL.CSR")));
  EXPECT_EQ(api_->sslServerCertExists(), 1);
  EXPECT_EQ(api_->sslSignedCertExists(), 0);  // self-signed
  // "Too long" as the first field makes generation fail with 0, while "XX" above succeeds.
  EXPECT_EQ(api_->sslGenerateCertificate("Too long", "", "", "Co", "", "localhost", "", ""), 0);

  int port = 0;
  const int listener = ListenLoopback(port);
  // s_client trusts only the generated SSL.CRT and aborts on any verification error, including a
  // name other than localhost. -no_ign_eof undoes the ign_eof that -quiet implies, so closing its
  // input ends the connection.
  Peer client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
               data_.Path("SSL.CRT"), "-verify_return_error", "-verify_hostname", "localhost", "-quiet", "-no_ign_eof"});
  const int socket = AcceptWithin(listener, 20);
  ASSERT_GE(socket, 0);
  HalvecSession session = api_->sslAcceptSession(socket, diagnostic_.data());
  ASSERT_NE(session, nullptr) << diagnostic_.data();
  client.Write("ping\n");
  char buffer[16] = {};
  ASSERT_EQ(api_->sslRecv(session, buffer, 2), 2);
  // Five bytes were sent. Reading 2 leaves "ng\n", so 5 - 2 = 3 decrypted bytes must be reported
  // as pending.
  EXPECT_EQ(api_->sslDataPending(session), 3);  // "ng\n" decrypted and waiting
  ASSERT_EQ(api_->sslRecv(session, buffer + 2, 3), 3);
  EXPECT_EQ(std::string(buffer), "ping\n");
  EXPECT_EQ(api_->sslSend(session, "pong\n", 5), 5);
  EXPECT_EQ(client.ReadLine(), "pong");
  client.CloseInput();  // s_client ends: the session ends
  // After s_client has gone, a read must report end or error (0 or less), not block.
  EXPECT_LE(api_->sslRecv(session, buffer, sizeof buffer), 0);
  api_->sslFreeSession(session);
  ::close(socket);
  ::close(listener);
}

TEST_F(HalvecTest, SignedCertificateFromAuthority) {
  // An authority, and a server certificate it signed, saved as SSL.CA.
  RunOptions o;
  o.captureStderr = true;
  const std::string d = data_.root();
  ASSERT_TRUE(MakeTestCertificate(d, "ca"));
  // A step counts only if the program finished and exited with 0. Its stderr is captured so
  // openssl's progress text stays out of the test output.
  const auto run = [&](const std::vector<std::string>& argv) {
    const RunResult r = RunProgram(argv, o);
    return r.finished && r.exitCode == 0;
  };
  ASSERT_TRUE(run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "SSL.KEY", "-out", d + "s.csr",
                   "-subj", "/CN=localhost"}));
  ASSERT_TRUE(run({"openssl", "x509", "-req", "-in", d + "s.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
                   "-CAcreateserial", "-out", d + "SSL.CA", "-days", "2"}));
  EXPECT_EQ(api_->sslServerCertExists(), 1);  // SSL.CA belongs to SSL.KEY; no SSL.CRT needed
  EXPECT_EQ(api_->sslSignedCertExists(), 1);
  // A key that does not belong to it: no certificate.
  ASSERT_TRUE(run({"openssl", "genrsa", "-out", d + "other.key", "2048"}));
  // The key no longer matches SSL.CA, so the same certificate must stop counting as present.
  Set("PrivateKeyFile", "other.key");
  EXPECT_EQ(api_->sslServerCertExists(), 0);
}

TEST_F(HalvecTest, ClientVerifiesServerUnlessTurnedOff) {
  ASSERT_TRUE(MakeTestCertificate(data_.root()));
  TlsServer server(data_.Path("test.crt"), data_.Path("test.key"));
  ASSERT_TRUE(server.Ready());
  using SetHost = void (*)(const char*);
  // sslSetSessionHost is not in the HalvecApi table, so it is looked up by name in the loaded
  // library.
  auto setHost = reinterpret_cast<SetHost>(LibrarySymbol(LoadLibraryByName("Halvec"), "sslSetSessionHost"));
  ASSERT_NE(setHost, nullptr);

  struct Case {
    const char* caFile;
    const char* verify;
    const char* host;
    bool ok;
  } cases[] = {
      {"", "", "localhost", false},              // not in the system store
      {"test.crt", "", "localhost", true},       // trusted through CAFile
      {"test.crt", "", "other.example", false},  // the name does not match
      {"test.crt", "", nullptr, true},           // no name given: the chain alone
      {"", "No", "other.example", true},         // checks turned off
  };
  // Each case rewrites CAFile and VerifyPeer first, then opens a new connection to the same
  // server.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caFile) + "/" + c.verify + "/" + (c.host ? c.host : "-"));
    Set("CAFile", c.caFile);
    Set("VerifyPeer", c.verify);
    const int socket = ConnectLoopback(server.port);
    ASSERT_GE(socket, 0);
    if (c.host) setHost(c.host);
    HalvecSession session = api_->sslInitSession(socket, diagnostic_.data());
    EXPECT_EQ(session != nullptr, c.ok) << diagnostic_.data();
    if (session) {
      const std::string request = "GET / HTTP/1.0\r\n\r\n";
      EXPECT_EQ(api_->sslSend(session, request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
      char buffer[64] = {};
      EXPECT_GT(api_->sslRecv(session, buffer, sizeof buffer - 1), 0);
      EXPECT_EQ(std::string(buffer).rfind("HTTP/1.0 200", 0), 0u) << buffer;
      api_->sslFreeSession(session);
    } else {
      // A refused handshake must leave a reason that mentions verification.
      EXPECT_NE(std::string(diagnostic_.data()).find("verif"), std::string::npos) << diagnostic_.data();
    }
    ::close(socket);
  }
}

TEST_F(HalvecTest, ServerNamedByAddressIsCheckedAgainstItsAddressEntry) {
  ASSERT_TRUE(MakeTestCertificate(data_.root(), "ip", "IP:127.0.0.1"));
  TlsServer server(data_.Path("ip.crt"), data_.Path("ip.key"));
  ASSERT_TRUE(server.Ready());
  auto setHost = reinterpret_cast<void (*)(const char*)>(LibrarySymbol(LoadLibraryByName("Halvec"), "sslSetSessionHost"));
  ASSERT_NE(setHost, nullptr);
  Set("CAFile", "ip.crt");
  for (const auto& [host, ok] : {std::pair{"127.0.0.1", true}, std::pair{"127.0.0.2", false}}) {
    SCOPED_TRACE(host);
    const int socket = ConnectLoopback(server.port);
    ASSERT_GE(socket, 0);
    setHost(host);
    HalvecSession session = api_->sslInitSession(socket, diagnostic_.data());
    EXPECT_EQ(session != nullptr, ok) << diagnostic_.data();
    api_->sslFreeSession(session);
    ::close(socket);
  }
}

TEST_F(HalvecTest, FailedHandshakesAndBadArguments) {
  // No certificate installed: the server side refuses with a reason.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // No certificate is installed in this data folder, so the server side refuses before any
  // handshake and must still write a reason.
  EXPECT_EQ(api_->sslAcceptSession(sv[0], diagnostic_.data()), nullptr);
  EXPECT_NE(std::string(diagnostic_.data()), "");
  // A peer that closes at once.
  ::close(sv[1]);
  // The peer end is already closed. The reason must be shorter than the buffer so that it ends in
  // a NUL inside it.
  EXPECT_EQ(api_->sslInitSession(sv[0], diagnostic_.data()), nullptr);
  EXPECT_LT(std::string(diagnostic_.data()).size(), static_cast<size_t>(kHalvecDiagnosticSize));
  ::close(sv[0]);
  // Invalid arguments return null or -1 instead of being used.
  EXPECT_EQ(api_->sslInitSession(-1, nullptr), nullptr);
  EXPECT_EQ(api_->sslDataPending(nullptr), -1);
  EXPECT_EQ(api_->sslSend(nullptr, "x", 1), -1);
  EXPECT_EQ(api_->sslRecv(nullptr, diagnostic_.data(), 1), -1);
  api_->sslFreeSession(nullptr);
}

}  // namespace
