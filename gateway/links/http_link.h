// The HTTP SMSC link kind, for links named "HTTP - host[#n]:port": each
// queued message goes out as HTTP GET requests built from the link's URL
// templates. The send step here is shared with the SDK link (sdk_link.cpp),
// which sends to a target per recipient.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gateway/links/http_settings.h"
#include "gateway/links/link_thread.h"
#include "gateway/links/segment_join.h"
#include "outside/halvec/halvec.h"
#include "platform/unique_fd.h"

std::unique_ptr<LinkBranch> MakeHttpBranch(LinkThread& t);

// A request that would grow beyond this is never sent: its message fails
// finally (no service centre takes a request line this long).
constexpr size_t kMaxHttpLinkRequestBytes = 64 * 1024;

// Where the requests of a message go.
struct HttpEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const HttpEndpoint&) const = default;
};

// The host and port of a link named "HTTP - host[#digits]:port" (port 0
// without one); the "#digits" only tells links to one server apart.
HttpEndpoint HttpLinkEndpoint(std::string_view linkName);

// One message as its requests are built from it: after joining, the body
// conversions and the choice of sender.
struct HttpOutgoing {
  const SMSMessageRecord* record = nullptr;
  std::string data;  // UTF-8 text, or hexadecimal octets when binary
  bool binary = false;
  bool wap = false;  // the UDH names a destination port
  UdhPorts ports;
  std::string recipient;     // cleaned
  std::string sender;        // the sender used
  std::string messageId;     // the queue file name up to its first "."
  std::string queueFilePath; // read for the ExtraHttpArgList fields
  unsigned parts = 1;        // CDMA WAP parts
};

// The number of requests for a message: the CDMA WAP parts of binary WAP
// content when CDMATemplateWap is set, else 1.
unsigned HttpPartCount(const HttpSet& set, const HttpOutgoing& message);
// The path and query of request part (from 0): the template with its fields
// filled in one pass. *usedMessageId tells whether it held "@@MessageID@@".
std::string FillHttpTemplate(const HttpSet& set, const std::string& section, const HttpOutgoing& message,
                             unsigned part, bool* usedMessageId);
// "MessageIDResponsePrefix" form: the id after the prefix (blanks skipped,
// up to a blank, "<" or ">", at most 149 characters, trailing ".", "," and
// ";" dropped); empty when the prefix is empty or absent.
std::string ParseResponseMessageId(std::string_view answer, std::string_view prefix);

// The send step of the HTTP and SDK branches: the connection held between
// requests with UseKeepAlive, the joined segments of the message in flight.
class HttpSendStep {
 public:
  explicit HttpSendStep(bool sdk) : sdk_(sdk) {}
  ~HttpSendStep() { CloseHeld(false); }
  HttpSendStep(const HttpSendStep&) = delete;
  HttpSendStep& operator=(const HttpSendStep&) = delete;

  HttpSet set;

  // The connection test of the branch start: a socket (bound to BindIP),
  // connected to the proxy when there is one, else (unless sdk) to the link.
  bool TestConnection(const LinkThread& t, const HttpEndpoint& link, std::string& failure) const;
  SendDisposition Send(LinkThread& t, const OutcomeRules& rules, ClaimedMessage& m, const HttpEndpoint& to,
                       SendResult& result);
  void AfterResult(Outcome outcome);
  void EndOfPass(LinkThread& t);

 private:
  enum class PartEnd { Sent, Failed, Final, ConnectionFailed };
  PartEnd SendPart(LinkThread& t, const HttpOutgoing& message, unsigned part, const HttpEndpoint& to,
                   SendResult& result);
  void CloseHeld(bool trace);

  bool sdk_;
  HeldSegments siblings_;
  UniqueFd held_;
  HalvecSession heldSession_ = nullptr;
  HttpEndpoint heldFor_;
};

// What the HTTP and SDK branches share: the settings record, the send step
// and its outcome handling. Each adds its connection test and its target.
class HttpBranchBase : public LinkBranch {
 public:
  HttpBranchBase(LinkThread& t, bool sdk);
  std::string RouteName() const override { return step_.set.routeName; }
  void ApplyLinkDefaults(SMSMessageRecord& r) const override;
  bool CheckReload(LinkThread& t) override;
  void AfterResult(LinkThread&, const SendResult&, Outcome outcome) override { step_.AfterResult(outcome); }
  void EndOfPass(LinkThread& t) override { step_.EndOfPass(t); }

 protected:
  HttpSendStep step_;
};
