// The centre's SMTP and POP3 listeners, started always by its main: each
// binds its port with the centre's retry rules and keeps its socket in its
// slot (main reads the SMTP port for its start message and closes both at
// the end). Until the mail sessions are built a connection gets one line
// that says the service is not available, and is closed.
#pragma once

#include "centre/core/centre_listeners.h"

constexpr ListenerLimits kCentreMailListenerLimits{256, 256, 64};

ListenerSlot& SMTPListenerSlot();
ListenerSlot& POP3ListenerSlot();

// [PAVO] SMTPPort (0 or no number: 25), retried every 5 s with status byte
// 4 set; the first failure is an error event. Bound: byte 4 = 0, byte 3 = 1.
void ThreadListenSMTPIn();
// [PAVO] POP3Port, read every 5 s until it holds a port number; then bound
// like the SMTP port (without status bytes) and reported as information.
void ThreadListenPOP3In();

// The lines a connection gets meanwhile.
constexpr const char* kSMTPNotAvailable = "421 SMTP service not available, closing transmission channel\r\n";
constexpr const char* kPOP3NotAvailable = "-ERR POP3 service not available\r\n";
