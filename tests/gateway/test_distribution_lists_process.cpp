// The built gateway's /DLists and /AddrBook under curl: list names that
// would leave the lists folder, a line break smuggled into a member's name,
// and two clients adding 200 members each to one list at once while the
// list expansion reads it over and over: no member lost, no half-written list.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "outside/dorvane/dorvane.h"
#include "shared/queue/phone_number.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/run_command.h"

namespace {

using namespace linktest;

class ListsProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
    NewDataFolder("lists-process");
    web_ = FreePort();
    std::ofstream(dir_ + "TARSK.INI", std::ios::trunc) << "[TARSK]\r\nWebPort=" << web_ << "\r\n";
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return CanConnect(web_); }, 30000)) << ReadFile(dir_ + "out.txt");
  }
  void TearDown() override { RemoveDataFolder(); }
  std::string Curl(const std::string& target, const std::string& options = "") {
    return RunCommand("timeout 60 curl -s -i --path-as-is " + options + " 'http://127.0.0.1:" + std::to_string(web_) +
                      target + "' 2>&1");
  }
  static std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  int web_ = 0;
};

TEST_F(ListsProcess, NamesOutsideTheFolderAreRefused) {
  WriteWhole(dir_ + "TARSK.TXT", "+4400\r\n");
  const char* names[] = {"..%2F..%2FTARSK", "..%2FTARSK", "%2E%2E%5CTARSK", "a%2F..%2F..%2FTARSK", "x%00y"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    for (const char* action : {"List", "Delete", "Add"}) {
      EXPECT_EQ(Status(Curl(std::string("/DLists?DListName=") + name + "&DListAction=" + action)),
                "HTTP/1.0 400 Bad Request");
    }
    // A browser gets the same refusal as a page.
    const std::string page = Curl(std::string("/DLists?DListName=") + name + "&DListAction=Delete", "-A Mozilla/5.0");
    EXPECT_EQ(Status(page), "HTTP/1.0 200 OK");
    EXPECT_NE(page.find("Invalid Parameter"), std::string::npos);
    EXPECT_EQ(Status(Curl(std::string("/AddrBook?AddrBookMemberAction=Delete&AddrBookMember=%23") + name +
                          "+%5BDList%5D")),
              "HTTP/1.0 400 Bad Request");
  }
  EXPECT_EQ(ReadFile(dir_ + "TARSK.TXT"), "+4400\r\n");
}

TEST_F(ListsProcess, ALineBreakInANameAddsNoMember) {
  EXPECT_EQ(Status(Curl("/DLists?DListName=Team&DListMember=4471&DListMemberName=Ann%0D%0A%2B4499&"
                        "DListMemberAction=Add")),
            "HTTP/1.0 200 OK");
  const std::string listed = Curl("/DLists?DListName=team&DListAction=List");
  EXPECT_EQ(listed.substr(listed.find("\r\n\r\n") + 4), "OK : team\r\n4471 - Ann\r\n");
  EXPECT_EQ(ReadFile(dir_ + "DLists/ADDRESS.LST"), "4471 - Ann\r\n");
}

TEST_F(ListsProcess, TwoClientsAddingAtOnceLoseNothing) {
  ::setenv("TARSK_DATA", dir_.c_str(), 1);
  DorvaneResetForTests();
  constexpr int kEach = 200;
  std::atomic<bool> done{false};
  std::thread clients([&] {
    const std::string url = "http://127.0.0.1:" + std::to_string(web_) + "/DLists?DListName=Crowd&DListMemberAction=Add";
    std::string script;
    for (const char* prefix : {"4470", "4471"}) {
      script += "(for i in $(seq 100 " + std::to_string(99 + kEach) + "); do curl -s -o /dev/null '" + url +
                "&DListMember=" + prefix + "'$i; done) & ";
    }
    (void)RunCommand(script + "wait");
    done = true;
  });
  // Every read of the list is a whole list: members only ever added, each one complete.
  size_t reads = 0, last = 0;
  bool whole = true;
  while (!done) {
    std::vector<std::string> members;
    std::string suffix;
    ExpandDistributionLists("", "Crowd", members, suffix);
    if (!members.empty()) ++reads;  // none while the list is not made yet
    if (members.size() < last) whole = false;
    for (const std::string& m : members) {
      if (m.size() != 7) whole = false;
    }
    last = members.size();
    std::this_thread::yield();  // the reader is one of three; the gateway needs the processor too
  }
  clients.join();
  EXPECT_TRUE(whole);
  EXPECT_GT(reads, 0u);
  std::vector<std::string> members;
  std::string suffix;
  ExpandDistributionLists("", "Crowd", members, suffix);
  EXPECT_EQ(members.size(), 2u * kEach);
  EXPECT_EQ(std::set<std::string>(members.begin(), members.end()).size(), 2u * kEach);
}

}  // namespace
