// For the tests that reach Corvale's inner routines (libCorvale.so exports only
// its C entry points; the units, server-side and read-loop answer tests link
// the same objects, see tarsk_smpp): the one data folder each uses.
#pragma once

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
