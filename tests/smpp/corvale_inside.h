// Corvale's sources compiled into a test program, for the tests that reach its
// inner routines (libCorvale.so exports only its C entry points): the units,
// server-side and read-loop answer tests. Also the one data folder each uses.
#pragma once

#include "smpp/client_session.cpp"
#include "smpp/debug_log.cpp"
#include "smpp/delivery.cpp"
#include "smpp/error_text.cpp"
#include "smpp/library_frame.cpp"
#include "smpp/message_content.cpp"
#include "smpp/message_decoder.cpp"
#include "smpp/options.cpp"
#include "smpp/pdu.cpp"
#include "smpp/pdu_reader.cpp"
#include "smpp/read_loop.cpp"
#include "smpp/sequence.cpp"
#include "smpp/server_intake.cpp"
#include "smpp/server_side.cpp"
#include "smpp/settings.cpp"
#include "smpp/socket_slots.cpp"
#include "smpp/submission.cpp"
#include "smpp/submit_window.cpp"
#include "smpp/telstra_charset.cpp"
#include "smpp/tlv.cpp"
#include "smpp/transport.cpp"
#include "smpp/user_message_ref.cpp"
#include "smpp/validity.cpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "outside/dorvane/dorvane.h"
#include "tests/test_support/temp_folder.h"

namespace corvale_test {

// The program's data folder, made before the first test with the TARSK.INI
// given and removed after the last; root ends in "/".
class CorvaleDataFolder : public ::testing::Environment {
 public:
  explicit CorvaleDataFolder(std::string ini) : ini_(std::move(ini)) {}
  void SetUp() override {
    folder_ = std::make_unique<test_support::TempFolder>("corvale-inside");
    root = folder_->path();
    ::setenv("TARSK_DATA", root.c_str(), 1);
    DorvaneResetForTests();
    std::ofstream(root + "TARSK.INI") << ini_;
  }
  void TearDown() override { folder_.reset(); }
  std::string root;

 private:
  std::string ini_;
  std::unique_ptr<test_support::TempFolder> folder_;
};

// Registers the data folder with GoogleTest; call at static initialisation.
inline CorvaleDataFolder* AddCorvaleDataFolder(std::string ini) {
  return static_cast<CorvaleDataFolder*>(::testing::AddGlobalTestEnvironment(new CorvaleDataFolder(std::move(ini))));
}

}  // namespace corvale_test
