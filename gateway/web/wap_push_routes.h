// The three roads of a WAP push to its recipients: a UDP datagram to a phone
// reachable over IP, an entry in the push proxy queue, or binary short
// messages in the outbound (or inbound) queue. One call per request after the
// kind built its PDU: the sizes are checked for every road the recipients
// take, the account's messages reserved once, each recipient served in list
// order, and the reply left to the frame only once every file is durable.
// Used by the push, URL push, bookmark and settings requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_publish.h"

struct SubmitParameters;
struct WebRequestContext;

// What the kind built and how its pushes travel.
struct WAPPushJob {
  std::string pduHex;              // transaction id, "06", headers length, headers, body
  const char* logKind = "WAPPush"; // "WAPPush", "WAPBookmark" or a settings kind's
  bool bookmark = false;           // ports 49999/49154 in place of 2948/9200
  uint16_t destinationPort = 0;    // with sourcePort, when set: the kind's own ports
  uint16_t sourcePort = 0;
  int reference = -1;              // of the segments; -1: the PDU's transaction id
  bool pushProxyOpen = false;      // the push proxy queue takes the non-IP recipients
  std::string pushProxyContentType;
  std::string pushProxyApplicationId;  // XWapApplicationId of the push proxy entry, when set
  size_t datagramOctets = 8000;    // the longest datagram of the kind
  uint8_t dcs = 0xF5;              // of the short messages: 8-bit data, class 1
  // A file the push announces (a stored message): durable with the push's files before the reply.
  FlushTicket announced = kNothingToFlush;
  // A push initiator's request ("/PAP"): only dotted IPv4 addresses go by
  // datagram, each recipient's segments take a reference of their own,
  // SendLongMessagesAsIs is not consulted, the pre-authorisation is asked for
  // one message per recipient, and the queue files hold only the request's
  // own lines (no parameters of a submission form).
  bool pushInitiator = false;
};

// How a push went, for a kind that answers in its own words.
struct WAPPushOutcome {
  enum class Result { kSent, kTooLarge, kRefused, kNotDurable };
  Result result = Result::kSent;
  std::string refusalText;      // kTooLarge, kRefused: the refusing check's text
  bool preAuthRefused = false;  // kRefused by the pre-authorisation (else quota or credit)
  uint32_t messages = 0;        // queue files made durable
  uint32_t datagrams = 0;       // datagrams sent
};

// Sends the push as SendWAPPush does, answering nothing: the caller answers
// from the outcome. Files are listed in the context's submit-info.
WAPPushOutcome RouteWAPPush(WebRequestContext& context, SubmitParameters& parameters, const WAPPushJob& job);

// Sends the push; answers itself only when it refuses ("Request Failed",
// "Message Quota Exceeded", or an internal error when a file could not be
// made durable). The UDP pushes are sent before the answer; the files are
// listed in the context's submit-info.
void SendWAPPush(WebRequestContext& context, SubmitParameters& parameters, const WAPPushJob& job);

// 400 Bad Request (the browser rule applied) and a page titled
// "Request Failed" whose heading and body give the text.
void SendRequestFailed(WebRequestContext& context, std::string_view text);
