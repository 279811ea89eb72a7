// The byte stream over a TLS session of Halvec (see platform/stream.h): the
// handshakes within a deadline, and reads and writes under the stream's
// limits. Halvec's calls block on the socket until a whole record moved, so
// this file holds the one guard that bounds them (the socket's own receive
// and send limits, set for each call). Used by the web and SMPP listeners,
// the HTTP client and Corvale.
#pragma once

#include <memory>
#include <string>

#include "outside/halvec/halvec.h"
#include "platform/stream.h"
#include "shared/http/halvec_binding.h"

class TlsStream final : public net::Stream {
 public:
  // Reads and writes through session on fd with api's calls (the HTTP
  // routines' table by default). An owned session is ended with the stream;
  // the socket stays the caller's.
  enum class Ownership { kOwned, kBorrowed };
  TlsStream(int fd, HalvecSession session, const HalvecApi* api, Ownership ownership = Ownership::kOwned);
  ~TlsStream() override;

  // The server handshake on an accepted socket, given up at deadline (and at
  // Halvec's 30 seconds in any case). Nothing, with Halvec's diagnostic, when
  // it fails or SSL/TLS is not usable.
  static std::unique_ptr<TlsStream> Accept(int fd, const Deadline& deadline, std::string& diagnostic);
  // The client handshake on a connected socket, checking the certificate
  // against host where Halvec can; diagnostic holds Halvec's text either way.
  static std::unique_ptr<TlsStream> Connect(int fd, const std::string& host, const Deadline& deadline,
                                            std::string& diagnostic);

  HalvecSession Session() const { return session_; }
  // Hands the session to the caller (who ends it); the stream is then of no use.
  HalvecSession Release();

 protected:
  net::IoResult Receive(std::span<char> into, const net::IoLimits& limits) override;
  net::IoResult Send(std::string_view data, const net::IoLimits& limits) override;
  bool TransportBuffered() const override;

 private:
  HalvecSession session_;
  const HalvecApi* api_;
  Ownership ownership_;
};

// The stream of a connection the HTTP routines were handed as a socket and
// a session: TLS borrowing the session when there is one and SSL/TLS is
// usable, else the plain socket.
std::unique_ptr<net::Stream> ConnectionStream(int socket, HalvecSession session);
