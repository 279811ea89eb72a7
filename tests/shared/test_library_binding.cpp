// Binding the libraries loaded by name: found beside the program, bound once
// even when threads race for it, and absent (unloaded, every entry point
// forgotten) when the file or a required entry point is missing.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "frame_test_util.h"
#include "shared/frame/library_binding.h"
#include "tests/outside/bound_libraries.h"
#include "tests/test_support/child_process.h"

namespace {

// The libraries lie in TARSK_BIN, the tests one folder below it.
class BindingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* bin = std::getenv("TARSK_BIN");
    ASSERT_NE(bin, nullptr) << "TARSK_BIN must name the folder of the built libraries";
    ::setenv("TARSK_PROGRAM_DIR", bin, 1);
    DorvaneResetForTests();
  }
  static std::string Bin() { return std::string(std::getenv("TARSK_BIN")) + "/"; }
};

TEST_F(BindingTest, MissingLibraryIsAbsent) {
  EXPECT_EQ(LoadLibraryByName("NoSuchLibraryAnywhere"), nullptr);
  EXPECT_EQ(LoadLibraryByName(""), nullptr);
  EXPECT_EQ(LibrarySymbol(nullptr, "x"), nullptr);
  void* slot = reinterpret_cast<void*>(1);
  const EntryPoint entries[] = {{"Anything", &slot, false}};
  EXPECT_EQ(BindLibrary("NoSuchLibraryAnywhere", entries), nullptr);
  EXPECT_EQ(slot, nullptr);
}

TEST_F(BindingTest, LibraryLackingARequiredEntryPointIsUnloadedAndForgotten) {
  std::string path = Bin() + "libBrevik.so";
  ASSERT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "nobody has it loaded yet";
  void* connect = nullptr;
  void* missing = nullptr;
  void* optional = nullptr;
  const EntryPoint entries[] = {
      {"UCPConnect", &connect, true},
      {"UCPSetReceiveMessageCallback", &optional, false},
      {"UCPNoSuchProcedure", &missing, true},
  };
  EXPECT_EQ(BindLibrary("Brevik", entries), nullptr);
  EXPECT_EQ(connect, nullptr);
  EXPECT_EQ(optional, nullptr) << "optional entry points are forgotten too";
  EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library was unloaded";

  // Without the missing one it binds.
  const EntryPoint complete[] = {{"UCPConnect", &connect, true}, {"UCPNoSuchProcedure", &missing, false}};
  void* handle = BindLibrary("Brevik", complete);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(connect, nullptr);
  EXPECT_EQ(missing, nullptr);
  ::dlclose(handle);
}

TEST_F(BindingTest, OutsideLibrariesBindOnceWithEveryEntryPoint) {
  std::vector<const OrbellApi*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = BoundOrbell(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const OrbellApi* api : seen) EXPECT_EQ(api, seen[0]);
  EXPECT_EQ(BoundOrbell(), seen[0]);

  const OrbellApi* orbell = seen[0];
  EXPECT_NE(orbell->ModemAllocate, nullptr);
  EXPECT_NE(orbell->WSPRasGetErrorString, nullptr);
  // Sharing itself is tested with the library (tests/outside/test_orbell_modem_sharing.cpp).
  EXPECT_EQ(orbell->ModemRequested(0), 0) << "no reservation: nobody waits for it";
  char text[16];
  orbell->WSPRasGetErrorString(633, text, sizeof text);
  EXPECT_EQ(std::strlen(text), sizeof text - 1) << "cut to the caller's buffer";

  const DunmerApi* dunmer = BoundDunmer();
  ASSERT_NE(dunmer, nullptr);
  EXPECT_NE(dunmer->sqlMMSRemoteIDAdd, nullptr);
  EXPECT_NE(dunmer->sqlSMSCMessageIdCloseAll, nullptr);
  char local[8] = "garbage";
  EXPECT_EQ(dunmer->sqlMMSRemoteIDGet("id", local, sizeof local), 0);
  EXPECT_STREQ(local, "");
  dunmer->sqlSMSCMessageIdCloseAll();

  // Whatever Halvec is, the answer is cached.
  EXPECT_EQ(BoundHalvec(), BoundHalvec());
}

// A bound-once table remembers absence too, so this needs a process that has
// bound nothing yet: the test program runs itself again for the check.
TEST(BindingChild, AbsentLibrariesStayAbsent) {
  if (!std::getenv("TARSK_BINDING_CHILD")) GTEST_SKIP() << "runs inside the next test";
  EXPECT_EQ(BoundDunmer(), nullptr);
  EXPECT_EQ(BoundDunmer(), nullptr) << "not tried again";
  EXPECT_EQ(BoundOrbell(), nullptr);
  EXPECT_EQ(BoundHalvec(), nullptr);
}

TEST_F(BindingTest, AbsentLibrariesStayAbsent) {
  FrameDataFolder empty;
  EXPECT_EQ(test_support::RunThisTestProgram("BindingChild.*", {{"TARSK_PROGRAM_DIR", empty.path()},
                                                                {"TARSK_BINDING_CHILD", "1"}}),
            0);
}

}  // namespace
