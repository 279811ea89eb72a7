// The queue-file lines of the common submission parameters.
#include "gateway/web/queue_lines.h"

#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "shared/queue/queue_file.h"

// A line is added only for each flag that is set or each value that is not empty. The order of the
// calls is the order of the lines in the queue file.
void AddFlagLines(SMSMessageWriter& w, const SubmitParameters& p) {
  if (p.replyRequested) w.AddYes(QueueKey::ReplyRequested);
  if (p.receiptRequested) w.AddYes(QueueKey::ReceiptRequested);
  if (p.receiptDelivered) w.AddYes(QueueKey::ReceiptDelivered);
  if (p.receiptFailed) w.AddYes(QueueKey::ReceiptFailed);
  if (p.receiptIntransit) w.AddYes(QueueKey::ReceiptIntransit);
  if (!p.receiptMessageId.empty()) w.Add(QueueKey::ReceiptMessageIdAsSubmitted, p.receiptMessageId);
  if (!p.localUser.empty()) w.Add(QueueKey::RouteToLocalUser, p.localUser);
}

// The route is passed in rather than taken from p.route, so the caller decides which route is
// written. An empty route adds no line.
void AddPassedLines(SMSMessageWriter& w, const SubmitParameters& p, std::string_view route) {
  if (!p.validity.empty()) w.Add(QueueKey::Validity, p.validity);
  if (!p.serviceType.empty()) w.Add(QueueKey::ServiceType, p.serviceType);
  // The queue file's field is shorter than the parameter: cut as every reader would.
  if (!p.billingInfo.empty()) w.AddFitted(QueueKey::BillingInfo, p.billingInfo);
  if (!route.empty()) w.Add(QueueKey::SMSCRoute, route);
  if (!p.smppOptions.empty()) w.Add(QueueKey::SMPPOptions, p.smppOptions);
}

// Only the year, month, day, hour and minute are set. Seconds, milliseconds and the day of the
// week stay zero. Each value is cut to 16 bits.
SYSTEMTIME ScheduleTime(const SubmitSchedule& s) {
  SYSTEMTIME t{};
  t.wYear = static_cast<uint16_t>(s.year);
  t.wMonth = static_cast<uint16_t>(s.month);
  t.wDay = static_cast<uint16_t>(s.day);
  t.wHour = static_cast<uint16_t>(s.hour);
  t.wMinute = static_cast<uint16_t>(s.minute);
  return t;
}

// The accounting record is named "SMSSend". Of the flags, it carries only the receipt request. The
// record takes p.route, not the route that AddPassedLines writes.
AccountingMessage DescribeSubmission(const WebRequestContext& context, const SubmitParameters& p,
                                     std::string_view recipient, bool binary, uint8_t pid, uint8_t dcs,
                                     std::string_view udh, std::string_view content) {
  return DescribeMessage("SMSSend", {.sender = p.sender,
                                     .recipient = recipient,
                                     .udh = udh,
                                     .data = content,
                                     .pid = pid,
                                     .dcs = dcs,
                                     .flags = p.receiptRequested ? kMsgReceiptRequested : MessageFlags{0},
                                     .binary = binary,
                                     .submitUser = context.account,
                                     .submittedBy = context.clientAddress,
                                     .smscRoute = p.route});
}
