// The SMTP and POP3 listeners (see mail_listeners.h).
#include "centre/mail/mail_listeners.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "centre/core/centre_settings.h"
#include "platform/stream.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/product_title.h"
#include "shared/frame/status_area.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/queue/alerts.h"
#include "shared/settings/pavo_settings.h"

namespace {

constexpr uint16_t kDefaultSMTPPort = 25;
// The refusal line gets at most this long to be written, so a client that does not read cannot
// hold a connection thread longer than that.
constexpr auto kLineSendWait = std::chrono::seconds(10);

// One line, then the connection ends.
void AnswerOneLine(ListenerConnection& connection, const char* line) {
  connection.Established();
  net::SocketStream stream(connection.socket());
  (void)stream.WriteAll(line, {Deadline::After(kLineSendWait), {}, &StopRequested});  // a client gone is no matter
  CloseSocketGracefully(connection.Release(), 1);
}

// Formats into a fixed 256-byte buffer, which snprintf cuts short instead of overrunning. For
// example, ("ThreadListenSMTPIn", "SMTP", 25) reports "<title> service unable to allocate port 25
// for SMTP server." under that tag.
void ReportPortFailure(const char* tag, const char* server, uint16_t port) {
  char text[256];
  std::snprintf(text, sizeof text, "%s service unable to allocate port %u for %s server.", kProductTitle,
                unsigned(port), server);
  ReportListenerFailure(tag, text);
}

}  // namespace

// A function-local static is built once, on first call, and C++ makes that first build
// thread-safe. The listener thread and main therefore reach the same slot whichever calls first.
ListenerSlot& SMTPListenerSlot() {
  static ListenerSlot slot;
  return slot;
}
ListenerSlot& POP3ListenerSlot() {
  static ListenerSlot slot;
  return slot;
}

void ThreadListenSMTPIn() {
  BindRetry rules;
  rules.port = [] {
    const uint16_t port = CentrePortNumber(pavo::SMTPPort());
    // CentrePortNumber giving 0 for [PAVO] SMTPPort falls back to port 25.
    return port == 0 ? kDefaultSMTPPort : port;
  };
  rules.failed = [](uint16_t port, bool first) {
    // Only the first failure reaches ReportPortFailure, but each failure sets the failed status
    // byte again.
    if (first) ReportPortFailure("ThreadListenSMTPIn", "SMTP", port);
    SetPavoStatus(kPavoSmtpPortFailed, 1);
  };
  uint16_t port = 0;
  UniqueFd fd = BindListenerWithRetry(rules, port);
  // With no descriptor the thread ends here and the slot is left untouched, so main's start text
  // and stop work with whatever the slot holds.
  if (!fd) return;
  SMTPListenerSlot().Set(std::move(fd));
  // The failed byte is cleared before the started byte is set, so a bound port never shows both.
  SetPavoStatus(kPavoSmtpPortFailed, 0);
  SetPavoStatus(kPavoSmtpStarted, 1);
  WriteDebugLogF("ThreadListenSMTPIn", "Qiv PAVO SMTP server started on port number %u", unsigned(port));
  RunCentreAcceptLoop(SMTPListenerSlot(), "ThreadListenSMTPIn", "ThreadProcessConnectionSMTP",
                      kCentreMailListenerLimits,
                      [](ListenerConnection& connection) { AnswerOneLine(connection, kSMTPNotAvailable); });
}

void ThreadListenPOP3In() {
  BindRetry rules;
  // Unlike the SMTP rule there is no default here: a port of 0 is passed on unchanged.
  rules.port = [] { return static_cast<int>(CentrePortNumber(pavo::POP3Port())); };
  // A POP3 bind failure sets no status byte; only the first one is reported.
  rules.failed = [](uint16_t port, bool first) {
    if (first) ReportPortFailure("ThreadListenPOP3In", "POP3", port);
  };
  uint16_t port = 0;
  UniqueFd fd = BindListenerWithRetry(rules, port);
  if (!fd) return;
  POP3ListenerSlot().Set(std::move(fd));
  WriteDebugLogF("ThreadListenPOP3In", "Qiv PAVO POP3 server started on port number %u", unsigned(port));
  // For example, port 110 gives the information event "<title> using POP3 port 110.", cut to 255
  // characters at most.
  char text[256];
  std::snprintf(text, sizeof text, "%s using POP3 port %u.", kProductTitle, unsigned(port));
  WriteEventLog(kAlertInformation, text);
  RunCentreAcceptLoop(POP3ListenerSlot(), "ThreadListenPOP3In", "ThreadProcessConnectionPOP3",
                      kCentreMailListenerLimits,
                      [](ListenerConnection& connection) { AnswerOneLine(connection, kPOP3NotAvailable); });
}
