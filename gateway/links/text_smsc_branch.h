// The branch shared by the UCP/EMI and CIMD2 links: both speak through an
// outside client library with the same set of calls, and differ only in the
// library, its argument order, their texts and the receipt failure code.
// Each kind gives a SmscClient; this file runs the link with it: connection
// attempts, per-file submission, keep-alive and the receive listener with its
// connection threads.
#pragma once

#include <memory>
#include <string>

#include "gateway/links/link_control.h"
#include "gateway/links/link_thread.h"
#include "outside/brevik/ucp_set.h"

// One protocol's library calls and texts. The calls are made only while
// Loaded() is true.
class SmscClient {
 public:
  virtual ~SmscClient() = default;
  virtual const char* Name() const = 0;        // "UCP", "CIMD"
  virtual const char* LibraryFile() const = 0; // "BREVIK.DLL"
  virtual int ReceiptCode() const = 0;
  virtual bool IsReject(int code) const = 0;
  virtual uint32_t Load(const std::string& section, UcpSet& set) const = 0;
  virtual int CheckReload(int linkNumber, const std::string& section, UcpSet& set) const = 0;

  virtual bool Loaded() const = 0;
  // Registers the receive callbacks (process-wide in the library).
  virtual void RegisterCallbacks() const = 0;
  virtual int Connect(int socket, const std::string& link, const std::string& host, unsigned port) const = 0;
  virtual int Bind(int socket, const std::string& link, const char* user, const char* password) const = 0;
  virtual const char* ErrorText(int code) const = 0;
  virtual int Submit(int socket, const std::string& link, const char* sender, const std::string& extra,
                     const SMSMessageRecord& r) const = 0;
  // link null: a connection the SMSC opened (each kind passes its own "no link").
  virtual int Usable(int socket, const std::string* link) const = 0;
  virtual int Enquire(int socket, const std::string& link, const UcpSet& set) const = 0;
  virtual int Yield(int socket, const std::string* link, int seconds) const = 0;
  // The thread names of the receive listener and of its connections.
  virtual const char* ListenerName() const = 0;
  virtual const char* ConnectionName() const = 0;
};

std::unique_ptr<LinkBranch> MakeTextSmscBranch(LinkThread& t, std::shared_ptr<const SmscClient> client);

// The extra text a submission carries: "BillingInfo=", "LocalUser=",
// "OurMsgId=" items joined by "; ", at most 750 characters.
std::string SubmissionExtraText(const SMSMessageRecord& r, const std::string& localId);
// The sender rule: the message's own sender when the link lets any sender
// through or lists it, else the link's first sender.
std::string ChooseLinkSender(const SMSMessageRecord& r, const UcpSet& set);

// The receive listener of a link (ThreadProcessUCPReceive, ThreadProcessCIMDReceive).
void RunSmscReceiveListener(std::shared_ptr<const SmscClient> client, LinkThreadControl* control);
