// Opening, waking and closing the gateway's listening sockets.
#include "gateway/core/listeners.h"

#include <netinet/in.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gateway/core/gateway_settings.h"
#include "shared/frame/status_area.h"
#include "platform/net.h"
#include "shared/queue/alerts.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

constexpr std::chrono::seconds kAcceptWait{30};

std::string FormatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 1023 characters is cut short by vsnprintf, which still ends the buffer with a
// terminator, so the result is the truncated prefix.
std::string FormatText(const char* fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// One listening socket with the trace texts of its kind.
struct ListenerTexts {
  // socketError is traced as it stands; the bind and listen texts are printf formats that receive
  // the error number as unsigned long.
  const char* socketError;
  const char* bindError;    // with %lu
  const char* listenError;  // with %lu
};

// OpenTcpListener reports the failed step through step, and the trace text is chosen from it:
// socket gets socketError, bind gets bindError, and any other step gets listenError, with the
// error number and the port. The descriptor is returned as it came back, and the caller decides
// what a failure means.
UniqueFd OpenTraced(uint16_t port, const ListenerTexts& texts) {
  const char* step = nullptr;
  int error = 0;
  UniqueFd fd = OpenTcpListener(GetBindAddress(tarsk::IPAddress()), port, &step, &error);
  if (!fd.valid()) {
    if (std::strcmp(step, "socket") == 0) {
      WriteDebugLog("main", texts.socketError);
    } else {
      // The port is named on the console too, not only in the event log: a
      // busy port is the usual cause, and the error number alone does not say which.
      std::string line = FormatText(std::strcmp(step, "bind") == 0 ? texts.bindError : texts.listenError,
                                    static_cast<unsigned long>(error));
      WriteDebugLog("main", (line + FormatText(" (port %u)", unsigned(port))).c_str());
    }
  }
  return fd;
}

}  // namespace

// The sockets are shut down but not closed, so the descriptors the listener threads borrow stay
// valid while those threads wake. CloseAll comes only after the threads have ended.
void GatewayListeners::ShutdownAll() {
  for (UniqueFd* fd : {&web, &webSSL, &smpp, &smppSSL, &udp}) ShutdownListener(fd->get());
}

void GatewayListeners::CloseAll() {
  for (UniqueFd* fd : {&web, &webSSL, &smpp, &smppSSL, &udp}) fd->reset();
}

// The plain socket is tried first, and its failure returns false before SSL is tried. WebPort 0
// with WebPortSSL 8443 opens only SSL; both 0 open nothing and fail with the SSL message.
bool OpenWebListeners(const PortSetting& web, const PortSetting& webSSL, GatewayListeners& l) {
  // A port outside 0..65535 would wrap onto some other port: refused, and
  // handled as a port that cannot be opened.
  if (!web.valid || web.port != 0) {
    if (web.valid) {
      l.web = OpenTraced(web.port, {"Error opening web socket", "Error %lu from socket bind",
                                    "Error %lu from socket listen"});
    } else {
      WriteDebugLogF("main", "WebPort %lld is not a port number", web.raw);
    }
    if (!l.web.valid()) {
      SetGatewayStatus(kStatusWebPortFailed);
      WriteEventLogOnceADay("SOCKET.ERR", kAlertError,
                                 FormatText("%s not started, unable to allocate web port %lld", kGatewayTitle,
                                            web.valid ? static_cast<long long>(web.port) : web.raw));
      return false;
    }
    // The port is read back from the socket instead of being copied from the setting.
    l.webPort = SocketPort(l.web.get());
  }
  if (!webSSL.valid || webSSL.port != 0) {
    if (webSSL.valid) {
      l.webSSL = OpenTraced(webSSL.port, {"Error opening SSL socket", "Error %lu from SSL socket bind",
                                          "Error %lu from SSL socket listen"});
    } else {
      WriteDebugLogF("main", "WebPortSSL %lld is not a port number", webSSL.raw);
    }
    // An SSL failure is fatal only when no plain socket is open, which the check below decides.
    if (l.webSSL.valid()) l.webPortSSL = SocketPort(l.webSSL.get());
  }
  if (!l.web.valid() && !l.webSSL.valid()) {
    SetGatewayStatus(kStatusWebPortFailed);
    WriteEventLogOnceADay("SOCKET.ERR", kAlertError,
                               FormatText("%s not started, unable to allocate SSL web port %lld", kGatewayTitle,
                                          webSSL.valid ? static_cast<long long>(webSSL.port) : webSSL.raw));
    return false;
  }
  SetGatewayStatus(kStatusWebStarted);
  if (l.web.valid()) WriteDebugLogF("main", "%s Web server started on port number %u", kGatewayTitle, unsigned(l.webPort));
  if (l.webSSL.valid()) WriteDebugLogF("main", "SSL Web server started on port number %u", unsigned(l.webPortSSL));
  return true;
}

// Unlike the web listeners, nothing here stops start-up: a failed port is reported and its socket
// stays invalid. settings gets the configured port numbers even when opening fails.
void OpenSmppListeners(GatewaySettings& settings, GatewayListeners& l) {
  // A port outside 0..65535 would wrap onto some other port: refused, and
  // reported like a port that cannot be opened.
  PortSetting plain = tarsk::SMPPPort();
  settings.smppPort = plain.port;
  if (!plain.valid || plain.port != 0) {
    if (plain.valid) {
      l.smpp = OpenTraced(plain.port, {"Error opening SMPP server socket", "Error %lu from SMPP socket bind",
                                       "Error %lu from SMPP socket listen"});
    } else {
      WriteDebugLogF("main", "SMPPPort %lld is not a port number", plain.raw);
    }
    if (l.smpp.valid()) {
      l.smppPort = SocketPort(l.smpp.get());
      SetGatewayStatus(kStatusSmppStarted);
      WriteDebugLogF("main", "Qiv SMS/MMS Gateway SMPP server started on port number %u", unsigned(l.smppPort));
    } else {
      WriteEventLog(kAlertError,
                         FormatText("SMPP server not started, unable to allocate port %llu",
                                    static_cast<unsigned long long>(plain.raw < 0 ? 0 : plain.raw)));
      SetGatewayStatus(kStatusSmppPortFailed);
    }
  }
  // Without a certificate SMPPPortSSL is not read and settings.smppPortSSL is left as it was.
  if (!settings.certificatePresent) return;
  PortSetting ssl = tarsk::SMPPPortSSL();
  settings.smppPortSSL = ssl.port;
  // A valid port 0 means the SSL SMPP server is not configured, so nothing is opened or reported.
  if (ssl.valid && ssl.port == 0) return;
  if (ssl.valid) {
    l.smppSSL = OpenTraced(ssl.port, {"Error opening SMPP server socket", "Error %lu from SMPP SSL socket bind",
                                      "Error %lu from SMPP SSL socket listen"});
  } else {
    WriteDebugLogF("main", "SMPPPortSSL %lld is not a port number", ssl.raw);
  }
  if (l.smppSSL.valid()) {
    l.smppPortSSL = SocketPort(l.smppSSL.get());
    SetGatewayStatus(kStatusSmppStarted);
    WriteDebugLogF("main", "Qiv SMS/MMS Gateway SMPP SSL server started on port number %u", unsigned(l.smppPortSSL));
  } else {
    WriteEventLog(kAlertError, FormatText("SMPP SSL server not started, unable to allocate port %llu",
                                               static_cast<unsigned long long>(ssl.raw < 0 ? 0 : ssl.raw)));
    SetGatewayStatus(kStatusSmppPortFailed);
  }
}

bool OpenWapPushListener(GatewayListeners& l) {
  // This listener binds IPv4 on every local interface instead of the configured bind address; on
  // failure l.udp is left as it was.
  const net::Address any = net::Address::Ipv4(htonl(INADDR_ANY), kWapPushUdpPort);
  net::Opened opened = net::OpenDatagram(AF_INET, &any);
  if (opened) {
    l.udp = std::move(opened.fd);
    return true;
  }
  WriteDebugLogF("main", "Error %lu binding to UDP Server socket 2948 to listen for MMS Notifications over IP",
                 static_cast<unsigned long>(opened.error));
  return false;
}

std::string ServiceStartedText(const GatewayListeners& l) {
  // Only sockets that opened are named, with the ports they report; the UDP socket is never
  // mentioned.
  std::string text = FormatText("%s service started.", kGatewayTitle);
  if (l.web.valid()) text += FormatText("  Using web port %u.", unsigned(l.webPort));
  if (l.webSSL.valid()) text += FormatText("  Using web SSL port %u.", unsigned(l.webPortSSL));
  if (l.smpp.valid()) text += FormatText("  Using SMPP port %u.", unsigned(l.smppPort));
  if (l.smppSSL.valid()) text += FormatText("  Using SMPP SSL port %u.", unsigned(l.smppPortSSL));
  return text;
}
