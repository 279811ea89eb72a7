// The configuration UI's HTTP server on 127.0.0.1: the token login that
// sets the session cookie, the page shell, its stylesheet and script, the
// view state, the user's acts, and the files the program lets the user
// open. Every request passes the rules of ui_access.h and every answer
// carries the headers that keep the page to itself. Runs on the shared
// listener runner; the UI session's thread does the rest.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "config/frame/ui_session.h"
#include "config/web/ui_access.h"
#include "platform/unique_fd.h"
#include "shared/http/listener_runner.h"

// One local user: few connections at a time.
constexpr ListenerLimits kConfigUiListenerLimits{32, 32, 32};
constexpr uint16_t kDefaultUiPort = 8899;
// The longest an act's answer waits for the UI thread to take the act; a
// busy thread answers with the view as it stands (showing the overlay).
constexpr auto kActAnswerWait = std::chrono::milliseconds(1500);

class UiServer {
 public:
  // siteFolder: the page shell, stylesheet and script (program_files/TARSKUI/).
  UiServer(UiSession& session, UiSecrets secrets, std::string siteFolder, std::string instance);
  ~UiServer();
  UiServer(const UiServer&) = delete;
  UiServer& operator=(const UiServer&) = delete;

  // Listens on 127.0.0.1: the port portSetting names (TARSK_UI_PORT; taken:
  // an error), else 8899, else, when that is taken (a second copy), one the
  // system chooses. False with the reason when no socket could be had.
  [[nodiscard]] bool Listen(const char* portSetting, std::string* error);
  // The listening socket a previous image of the program handed over.
  void Adopt(UniqueFd listening);
  uint16_t port() const { return port_; }
  int listeningFd() const { return listening_.get(); }
  const UiSecrets& secrets() const { return secrets_; }
  const std::string& instance() const { return instance_; }
  // The address the user opens: "http://127.0.0.1:<port>/?token=<token>".
  std::string Address() const;

  // Serves on threads of its own until Stop, which ends the process's
  // kept connections too (it sets the stop flag: the program is ending) and
  // waits a few seconds for their threads; false when some still run.
  void Start();
  [[nodiscard]] bool Stop();
  // Waits (at most limit) until the view published last has been handed to
  // a browser that is watching: the page then shows that the program ended.
  void AwaitEndedSeen(std::chrono::milliseconds limit);
  // Notes that a view of that version went out (the route handlers).
  void Served(uint64_t version);

  // For the route handlers (one server per process).
  static UiServer* Current();
  UiSession& session() { return session_; }
  const std::string& siteFolder() const { return siteFolder_; }

 private:
  UiSession& session_;
  UiSecrets secrets_;
  std::string siteFolder_;
  std::string instance_;
  UniqueFd listening_;
  uint16_t port_ = 0;
  std::unique_ptr<ListenerRunner> runner_;
  std::thread thread_;
  std::mutex servedLock_;  // guards served_
  std::condition_variable servedChanged_;
  uint64_t served_ = 0;
  uint64_t lastServedMs_ = 0;  // when a view last went out (steady milliseconds)
};

// "Configuration: <address>", the line printed at start and written to
// <private data>TARSKUI.URL (mode 0600); false when the file could not be written.
[[nodiscard]] bool WriteUiAddressFile(const std::string& privateDirectory, const std::string& line);
