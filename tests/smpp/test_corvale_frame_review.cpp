// Corvale's frame under conditions the gateway meets only on bad days: a
// socket handle that is no longer valid, a UMSGREF.DAT another program holds
// locked, an SMSC address that does not answer. The library's sources are
// compiled in, as in the unit test.
#include "tests/smpp/corvale_inside.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace corvale;
namespace fs = std::filesystem;

namespace {

corvale_test::CorvaleDataFolder* g_data = corvale_test::AddCorvaleDataFolder(
    "[TARSK]\nSMPPSeqRandom=No\n\n[LinkA]\nCommandTimeout=5\n");

}  // namespace

// A handle the caller already gave up (-1) must read as a dead link at once:
// poll would skip it and call the link quiet, hence alive, and a wait would
// sleep out its whole time without telling the caller of the socket error.
TEST(CorvaleFrameReview, InvalidSocketIsADeadLink) {
  EXPECT_EQ(CheckLinkStatus(-1), 0);
  PduBuffer buffer;
  int socketError = 0;
  EXPECT_EQ(WaitForResponseSMPP(-1, nullptr, "LinkA", Awaited{cmd::enquire_link, 7}, buffer, 30, ClientMode(),
                                nullptr, &socketError),
            0);
  EXPECT_EQ(socketError, 1);
  EXPECT_EQ(EnquireLink(-1, nullptr, "LinkA"), SMPP_ERR_SEND);
  EXPECT_EQ(Unbind(-1, nullptr, "LinkA"), SMPP_ERR_SEND);
}

// Another program holding the counter file gives up after a bounded wait:
// the reference is 0, nothing is stored, and counting goes on once the file
// is free again.
TEST(CorvaleFrameReview, UserMessageReferenceDoesNotWaitForEverOnALockedFile) {
  const char* section = "Locked link";
  EXPECT_EQ(NextUserMessageReference(section), 0);
  EXPECT_EQ(NextUserMessageReference(section), 1);
  std::string file = g_data->root + "Private/SMPPData/Locked link/UMSGREF.DAT";
  int holder = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(NextUserMessageReference(section), 0);
  uint8_t stored[2] = {9, 9};
  ASSERT_EQ(::pread(holder, stored, 2, 0), 2);
  EXPECT_EQ(stored[0], 1);
  EXPECT_EQ(stored[1], 0);
  ::close(holder);
  EXPECT_EQ(NextUserMessageReference(section), 2);
}

// A name's addresses are tried in turn on the caller's one socket. An attempt
// that timed out must not leave the socket busy (EALREADY), or every later
// address fails at once and a live SMSC behind the name is never reached.
TEST(CorvaleFrameReview, TimedOutAttemptLeavesTheSocketFreeForTheNextAddress) {
  auto listener = [](int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return std::pair<int, sockaddr_in>(fd, a);
  };
  // A listener whose queue is full leaves further connects unanswered.
  auto [full, fullAddress] = listener(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&fullAddress), sizeof fullAddress);
    fillers.push_back(c);
  }
  auto [live, liveAddress] = listener(5);
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ConnectOnce(socket, fullAddress, 300));
  EXPECT_TRUE(ConnectOnce(socket, liveAddress, 5000));
  EXPECT_EQ(::fcntl(socket, F_GETFL, 0) & O_NONBLOCK, 0);  // the caller's blocking mode is back
  for (int fd : fillers) ::close(fd);
  ::close(socket);
  ::close(full);
  ::close(live);
}
