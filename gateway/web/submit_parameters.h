// The parameters every submission kind of the web interface starts from:
// recipients, body and coding, sender, receipts, route, schedule, inbound
// routing, SMPP options and the reply's continue link, read and checked once
// per request. Used by the web frame's dispatch and by every submission kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct WebRequestContext;
class HttpServerRequest;
class SMSMessageWriter;

// A DelayUntil minute; year 0: at once.
struct SubmitSchedule {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

struct SubmitParameters {
  std::vector<std::string> recipients;  // lists expanded, each at most 100 characters
  std::string body;                     // at most 8,191: UTF-8 text, or hexadecimal octets when binary
  bool binary = false;
  std::string udh;                      // hexadecimal, at most 499
  uint8_t pid = 0, dcs = 0;
  std::string sender;                   // at most 149
  uint16_t sourcePort = 0, destinationPort = 0;
  std::string recipientSuffix;          // the text after the first ":" of a recipient (the port, or an application id)
  std::string validity;                 // at most 49, passed on unchanged
  std::string serviceType, billingInfo; // at most 99 each
  std::string route;                    // SMSCRoute
  std::string callbackRoute;            // the accounting callback's answer; once set it wins
  bool replyRequested = false, receiptRequested = false, receiptDelivered = false, receiptFailed = false,
       receiptIntransit = false;
  std::string receiptMessageId;         // ReceiptMessageId, or the local id found for it
  std::string localUser;                // "~SMSIN" or an account
  bool localRouting = false;            // written as a received message into the inbound folder
  SubmitSchedule schedule;
  std::string scheduleText;             // "%04d%02d%02d%02d%02d", empty at once
  std::string smppOptions;              // ExtraParms text of the SMPPOption_ parameters
  bool viewOnly = false;                // OTA_SUBMIT_VIEWXML
  std::string continueUrl;              // at most 1,023
  int codePage = 0;                     // of the charset parameter, 0 for UTF-8
};

// Reads and checks the common parameters. False: a check failed and the
// request was answered ("Invalid Parameter").
[[nodiscard]] bool ReadSubmitParameters(WebRequestContext& context, SubmitParameters& parameters);

// The text and binary kind: queue files or a bulk job, the submit-info list
// filled. Answers itself only when it refuses; otherwise the frame sends the
// submission reply.
void QueueSMSSubmission(WebRequestContext& context, SubmitParameters& parameters);

// The [TARSK] ExtraHttpArgList parameters the request carries with a value
// (name, value), and the same as lines of a queue file.
std::vector<std::pair<std::string, std::string>> ExtraHttpArgs(const HttpServerRequest& request);
void WriteExtraHttpArgs(SMSMessageWriter& writer, const HttpServerRequest& request);
