// The operator's accounting web application as tests/shared/accounting_server.py
// stands in for it, run as a child process, and the start settings pointed
// at it. Used by the tests of every intake that asks it (inbound sink, web).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/accounts/accounting_callback.h"
#include "shared/http/keepalive_pool.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/shared/http_peers/peer_process.h"

class AccountingPeer {
 public:
  ~AccountingPeer() {
    ClearKeepAlivePools();
    SetSmsAccountingTimeoutForTests(20);
  }
  // Starts the server, which logs every request into logPath.
  void Start(const std::string& logPath) {
    server_ = std::make_unique<http_test::Peer>(std::vector<std::string>{
        "python3", http_test::SourcePath("tests/shared/accounting_server.py"), logPath});
    ASSERT_TRUE(server_->started());
    std::string line = server_->ReadLine(20);
    ASSERT_FALSE(line.empty()) << "the accounting server did not start";
    port_ = std::stoi(line);
    ClearKeepAlivePools();
  }
  // SMSAccountingURL at path (the server answers as the path says), without
  // the extended events, and answers awaited 10 s.
  void Use(const std::string& path) {
    TarskSettings& settings = TarskStartSettingsForTests();
    settings.smsAccountingURL = "http://127.0.0.1:" + std::to_string(port_) + path;
    settings.accountingExtended = false;
    SetSmsAccountingTimeoutForTests(10);
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<http_test::Peer> server_;
  int port_ = 0;
};
