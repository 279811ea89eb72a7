// The configuration program's main routine (see tarsk_main.h).
#include "config/shell/tarsk_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/frame/console_port.h"
#include "config/frame/program_state.h"
#include "config/frame/ui_session.h"
#include "config/service/outbound_queue.h"
#include "config/shell/relaunch.h"
#include "config/shell/restart_watch.h"
#include "config/shell/shell_start.h"
#include "config/shell/switches.h"
#include "config/web/ui_server.h"
#include "config/web/ui_view.h"
#include "outside/dorvane/dorvane.h"
#include "platform/sleep.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/product_title.h"
#include "shared/frame/trace_log.h"

namespace {

constexpr int kFailedToStart = -1;
constexpr int kWatchEndSeconds = 30;
constexpr const char* kUsage =
    "usage: Tarsk [switch]\n"
    "The configuration program. Without a switch it serves its pages on 127.0.0.1\n"
    "(port TARSK_UI_PORT, default 8899) and prints the address to open, with the\n"
    "session's token; it ends with OK or Cancel in the browser, Ctrl-C or SIGTERM.\n"
    "Switches (any case, also with \"/\"): -QUIET, -INSTALLSMSSERVICE, -INSTALLMMSSERVICE,\n"
    "-REMOVESMSSERVICE, -REMOVEMMSSERVICE, -STOPSMSSERVICE, -STARTSMSSERVICE,\n"
    "-RESTARTSMSSERVICE, -STOPMMSSERVICE, -STARTMMSSERVICE, -RESTARTMMSSERVICE,\n"
    "-DELETEDATADIR, -INSTALLSERVICE (-I), -REMOVESERVICE (-R).\n";
constexpr const char* kEndedText = "The configuration program has ended. You may close this tab.";

// Waits for the watch to see its stop, checking once a second, at most 30 times.
void StopWatch(std::thread& watch) {
  Program().stopWatchThread = 1;
  for (int i = 0; i < kWatchEndSeconds && Program().watchThreadEnded.load() == 0; ++i) {
    (void)SleepUntil(Deadline::After(std::chrono::seconds(1)));
  }
  if (Program().watchThreadEnded.load() != 0) {
    watch.join();
  } else {
    watch.detach();  // the exit steps go on without it
  }
}

void Report(UiPort& port, const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) {
    BoxRequest box;
    box.text = problem;
    box.title = kProductTitle;
    box.icon = BoxIcon::kError;
    (void)port.Box(box);
  }
}

}  // namespace

int TarskMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // The terminal shows the address and what goes wrong, not the trace of
  // the shared routines: this program has no trace of its own.
  g_Trace.console = false;
  InstallConsoleHandler();
  const SwitchChoice choice = ChooseSwitch(args);
  std::optional<UiHandover> handover = TakeUiHandover();

  // The UI port: the console for a switch, else the browser's socket.
  RealUiClock clock;
  std::unique_ptr<UiSession> session;
  std::unique_ptr<UiServer> server;
  if (!choice.action) {
    const std::string instance = RandomHex(8);
    session = std::make_unique<UiSession>(clock, &StopRequested);
    session->SetViewWriter([instance](const UiSession& s) { return WriteUiView(s, instance); });
    server = std::make_unique<UiServer>(*session, handover ? handover->secrets : NewUiSecrets(),
                                        GetRealProgramDirectory() + "TARSKUI/", instance);
    std::string error;
    if (handover) {
      server->Adopt(std::move(handover->listening));
    } else if (!server->Listen(std::getenv("TARSK_UI_PORT"), &error)) {
      std::fprintf(stderr, "Tarsk: %s\n", error.c_str());
      return kFailedToStart;
    }
  }

  std::vector<std::string> problems;
  PrepareConfigurationFiles(problems);
  DeleteStaleLibrary();
  FindManual();
  BindLibraries();

  if (choice.action) {
    ConsolePort console(clock);
    for (const std::string& problem : problems) std::fprintf(stderr, "Tarsk: %s\n", problem.c_str());
    (void)RunSwitch(choice, console, ProgramSwitchServices());
    return 0;
  }

  ReadStartSettings();
  std::unique_ptr<PropertySheet> sheet = BuildSheet(*session);
  session->SetSheet(sheet.get());
  session->Publish();
  server->Start();
  const std::string line = "Configuration: " + server->Address();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (!WriteUiAddressFile(GetPrivateDataDirectory(), line))
    std::fprintf(stderr, "Tarsk: the address could not be written to %sTARSKUI.URL\n", GetPrivateDataDirectory().c_str());

  Program().stopWatchThread = 0;
  Program().watchThreadEnded = 0;
  const UiSecrets secrets = server->secrets();
  const int listening = server->listeningFd();
  std::vector<std::string> self(argv, argv + argc);
  RestartWatch restartWatch;
  restartWatch.relaunch = [listening, secrets, self] {
    Relaunch(listening, secrets, self);
    return false;  // still here: the new image did not start
  };
  restartWatch.countQueue = CountOutboundQueue;
  std::thread watch(ThreadWatchRestartTrigger, restartWatch);

  Report(*session, problems);
  const bool closed = session->RunSheet();
  session->SetSheet(nullptr);
  StopWatch(watch);
  // A stop (Ctrl-C, SIGTERM) ends the program as Cancel would, and nobody
  // may be there to answer the last questions.
  if (closed) AskLastQuestions(*session);
  sheet.reset();
  session->SetEnded(kEndedText);
  server->AwaitEndedSeen(std::chrono::seconds(10));
  if (!server->Stop()) {
    // A connection thread still runs: the server and the session it reads
    // stay for the little that is left of the process.
    (void)server.release();
    (void)session.release();
  }
  return 0;
}
