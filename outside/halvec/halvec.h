// Halvec: SSL/TLS sessions over the caller's own sockets, and the server
// certificate. A shared library that the programs load by name; these are the
// eleven procedures they bind. The caller keeps and closes the socket.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HalvecSession;

int sslInitLib(void);            // once at start; non-zero when usable
int sslTermLib(void);
int sslServerCertExists(void);   // non-zero when a server certificate is installed
int sslSignedCertExists(void);
int sslGenerateCertificate(const char* country, const char* state, const char* city, const char* company,
                           const char* department, const char* host, const char* email, const char* password);
// Handshakes; a session, or 0 with a diagnostic text (buffer of 2048 bytes).
HalvecSession sslInitSession(int socket, char* diagnosticOut);
HalvecSession sslAcceptSession(int socket, char* diagnosticOut);
void sslFreeSession(HalvecSession session);
int sslSend(HalvecSession session, const void* data, int length);  // bytes sent, <= 0 ended or failed
int sslRecv(HalvecSession session, void* buffer, int length);      // bytes read, <= 0 ended or failed
int sslDataPending(HalvecSession session);                          // decrypted bytes waiting, -1 error

// Optional, not one of the eleven: the server's host name for the next
// sslInitSession on the calling thread (sent as SNI and checked against the
// certificate when peers are verified). Without it only the chain is checked.
void sslSetSessionHost(const char* host);
// Optional too: the longest time the next handshake on the calling thread may
// take, in milliseconds (never more than Halvec's own 30 seconds; 0: those).
void sslSetHandshakeLimit(int milliseconds);

#ifdef __cplusplus
}
#endif

constexpr int kHalvecDiagnosticSize = 2048;
