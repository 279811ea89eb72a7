// The receiver connection thread and the receive-queue thread of an SMPP
// link. Received messages reach the receive callback inside the library
// calls made here.
#include "gateway/links/smpp_receive.h"

#include <chrono>
#include <ctime>
#include <string>

#include "gateway/links/link_reports.h"
#include "gateway/links/smpp_connection.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_settings.h"
#include "outside/dorvane/dorvane.h"
#include "platform/sleep.h"
#include "shared/accounts/send_pacing.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/queue/retry_schedule.h"

// Each pass of the outer loop opens one receiver session, keeps it until the library reports the
// link down or a stop is asked, then waits out the retry schedule before the next attempt.
void ThreadProcessSMPPReceive(LinkThreadControl* control) {
  constexpr const char* tag = "ThreadProcessSMPPReceive";
  ThreadFrame frame(tag);
  const CorvaleApi* api = SmppLibrary();
  std::string link = control->linkName;
  std::string section = ConnectionSectionName(link);
  SmppSet set;
  // -1 because this thread has no Modem<n> entry to compare; the reload at each keep-alive and
  // before each retry likewise skips that test.
  LoadSmppSet(-1, section, set);
  std::string host;
  int port = 0;
  SplitLinkAddress(link, host, port);
  uint32_t failures = 0;
  auto stopping = [control] { return StopRequested.load() != 0 || control->stopRequest.load() != 0; };
  while (!stopping()) {
    SmppConnection c;
    std::string failure;
    if (OpenSmppConnection(api, link, set, host, port, true, SMPP_BIND_RECEIVER, c, failure, tag)) {
      // A bound session resets the count, so the wait after it ends starts at the first step of
      // the schedule again.
      failures = 0;
      uint32_t lastActivity = GetSystemTickCount();
      int linkDown = 0;
      while (!linkDown && !stopping() && api->SMPPCheckLinkStatus(c.fd(), c.session, nullptr) != 0) {
        // An enquire link goes out once keepAliveMs have passed since the last answered one: with
        // the default 58000, about every 58 seconds; 0 turns keep-alive off.
        if (set.keepAliveMs != 0 && (linkDown || GetSystemTickCount() - lastActivity > set.keepAliveMs)) {
          if (api->SMPPEnquireLink(c.fd(), c.session, link.c_str(), static_cast<int>(set.interfaceVersion)) != 0) {
            linkDown = 1;
          } else {
            lastActivity = GetSystemTickCount();
          }
          // Settings changed meanwhile are taken in place; the open session goes on, and only
          // values read later, such as keepAliveMs and interfaceVersion, change its behaviour.
          CheckReloadSmppSet(-1, section, set);
        }
        api->SMPPReceiveFromAsyncQ(link.c_str());
        if (!linkDown) {
          // The library delivers received messages through the receive callback during this call
          // and sets linkDown when the session drops, which ends the inner loop.
          api->SMPPYield(c.fd(), c.session, link.c_str(), static_cast<int>(set.interfaceVersion), 1, &linkDown);
        }
      }
      CloseSmppConnection(api, link, set, c, failures == 0);
    } else {
      ++failures;
      ReportLinkConnectFailure(link, failure, tag, false);
    }
    if (stopping()) break;
    // After a session that ended, failures is 0 here; raising it to 1 makes NextInitRetryTime give
    // the first retry step rather than no wait.
    if (failures == 0) failures = 1;
    time_t next = NextInitRetryTime(failures);
    const auto linkStop = [control] { return control->stopRequest.load() != 0; };
    // One-second sleeps keep a stop of the process or of this link from waiting for the whole
    // retry interval.
    while (time(nullptr) < next && !stopping()) {
      (void)SleepUntil(Deadline::After(std::chrono::seconds(1)), &StopRequested, linkStop);
    }
    // Reloaded before reconnecting so the next bind uses current ports, credentials and
    // keep-alive.
    CheckReloadSmppSet(-1, section, set);
  }
  control->MarkEnded();  // the last touch of the block
}

// Drains the library's receive queue for the link until the process or its block asks it to stop.
void ThreadProcessSMPPReceiveAsyncQ(LinkThreadControl* control) {
  ThreadFrame frame("ThreadProcessSMPPReceiveAsyncQ");
  std::string link = control->linkName;
  InterfaceEvent event = CreateEventForInterface("SmppReceiveAsync", link.c_str());
  // When the event cannot be created, the one already under that name is opened; with neither, the
  // loop polls every 100 ms.
  if (event == nullptr) event = OpenEventForInterface("SmppReceiveAsync", link.c_str());
  while (!StopRequested.load() && !control->stopRequest.load()) {
    // The library is looked up on every pass; while it is missing, the thread only waits.
    if (const CorvaleApi* api = SmppLibrary()) api->SMPPReceiveFromAsyncQ(link.c_str());
    if (event != nullptr) {
      WaitEventForInterface(event, 5000);
    } else {
      (void)SleepUntil(Deadline::After(std::chrono::milliseconds(100)), &StopRequested,
                       [control] { return control->stopRequest.load() != 0; });
    }
  }
  control->MarkEnded();
}
