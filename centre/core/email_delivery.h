// A multimedia message for its e-mail recipients: the MIME mail in the
// outbound spool PAVOOUT/ that the SMTP sender delivers to every
// "X-PAVOSMTP-RCPT-TO" address. Called by the delivery engine once per
// message that has e-mail recipients.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"

// What the engine hands over (its own argument names).
struct EMailDeliveryRequest {
  std::span<const std::string> recipients;  // entries with their "TO: "/"CC: "/"BCC: "/"D-TO: "/"D-CC: " markers
  std::span<const uint8_t> pdu;
  std::string_view messagePath;             // the store path, the Message-ID's left side
  uint32_t messageNumber = 0;
  std::string_view submitter;
  std::string_view sender;
  std::string_view clientAddress;
  bool fromEMail = false;
  std::string_view requestBuffer;
  // Charges one e-mail recipient: the quota unit (unless NoChargeMMSToEMail)
  // and the "MMSSend" accounting callback. Asked only for a submitter that
  // is charged (not from e-mail, not "localsystem-", not "SMS:"), and only
  // once the mail is in the spool.
  std::function<void(std::string_view address)> charge;
};

// The settings the mail is written with (start settings and those read at each use).
struct EMailSettings {
  std::string domainName;
  std::string hostName;
  std::string extraHeader;  // SMTPExtraHeader with "\r" and "\n" already made CR and LF
  bool removePlus = false;
  bool enableReadReceipt = true;
  bool keepSmil = false;
  bool convertAMR = true;
};
EMailSettings CurrentEMailSettings();

struct EMailDelivery {
  bool spooled = false;
  std::string path;                    // the spool file
  FlushTicket ticket;                  // wait on it before telling anyone the mail is there
  std::vector<std::string> addresses;  // the e-mail recipients, as written in X-PAVOSMTP-RCPT-TO
};

// Writes the mail and publishes it whole as PAVOOUT/<messageNumber "%08X">.RFC,
// or under a fresh name when that one is taken; logs, counts and charges each
// e-mail recipient. spooled false: the e-mail recipients failed, nothing was
// logged or charged.
EMailDelivery DeliverMMSToEMail(const EMailDeliveryRequest& request);
EMailDelivery DeliverMMSToEMail(const EMailDeliveryRequest& request, const EMailSettings& settings);

// The mail's text alone, and its e-mail recipients.
std::string FormatMMSMail(const EMailDeliveryRequest& request, const EMailSettings& settings,
                          std::vector<std::string>* addresses = nullptr);
