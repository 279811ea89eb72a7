// The push proxy of the web port: a push initiator's push-message, a
// multipart entity of the control document and the content, read into the
// recipients and a WSP push PDU. ProcessPushProxyRequest (web_handlers.h)
// answers it; the reading and the PDU are here on their own for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class HttpServerRequest;

constexpr size_t kPushProxyMostRecipients = 10000;
constexpr size_t kPushProxyMostPDUChars = 65535;

struct PushMessage {
  std::string pushId = "unknown";       // at most 499 characters
  std::vector<std::string> recipients;  // at most 10,000
  std::string contentType;              // 499
  std::string charset, sec, mac;        // 99 each
  std::string applicationId;            // 99: a mapped or "0x" value as its decimal number
  std::string initiatorURI;             // 249
  uint8_t pushFlag = 0;
  std::string_view content;             // into the request's body
};

// Reads the request in the order of its checks. Empty when it is a
// push-message with recipients and content; else the badmessage text.
std::string ReadPushMessage(const HttpServerRequest& request, PushMessage& message);

// The push PDU as hexadecimal text: transaction id, "06", headers length (a
// uintvar), headers, and the content compiled to WBXML when its type has a
// compiler. Empty when it was built; else the badmessage text.
std::string BuildPushProxyPDU(const PushMessage& message, uint8_t transactionId, std::string& pduHex);
