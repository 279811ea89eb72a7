// The frames Brevik (UCP/EMI operation 51) and Talvorn (CIMD2 operation 3)
// write for a fixed table of submissions, byte for byte: a change to any of
// them is a change on the wire. The fake SMSC of the link tests (itself
// checked against bearerbox) reads each one as the submission it was.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/hex.h"
#include "outside/brevik/ucp_client.h"
#include "outside/talvorn/cimd_client.h"
#include "shared/queue/queue_file.h"
#include "tests/test_support/run_command.h"

namespace {

struct Submission {
  const char* name;
  const char* sender;
  const char* recipient;
  int pid;
  int dcs;
  const char* udh;
  const char* data;
  int flags;
  int binary;
  const char* ucp;         // the frame between STX and ETX
  const char* ucpReading;  // ot|AdC|sender|NRq|NT|RPID|MT|NB|text or Msg|XSer|fields
  const char* cimd;
  const char* cimdReading;  // the parameters
};

const Submission kSubmissions[] = {
    {"plain text", "447700900001", "447700900002", 0, 0, "", "Hello world", 0, 0,
     "00/00096/O/51/447700900002/447700900001/////////////////3//48656C6C6F20776F726C64/////////////B0",
     "51|447700900002|447700900001||||3||Hello world||33",
     "03:001\t021:447700900002\t023:447700900001\t033:Hello world\tBD",
     "03:001|021:447700900002|023:447700900001|033:Hello world"},
    {"alphanumeric sender, receipt", "Shop", "+447700900002", 0, 0, "", "Price: 5\xE2\x82\xAC [x]", kMsgReceiptRequested, 0,
     "00/00115/O/51/+447700900002/0753F41B0E//1//7/0539////////////3//50726963653A20351B65201B3C781B3E////////5039/////A3",
     "51|+447700900002|Shop|1|7||3||Price: 5\x1B" "e \x1B" "<x\x1B" ">||33",
     "03:001\t021:+447700900002\t027:Shop\t033:Price: 5_XXe _XX<x_XX>\t056:62\t56",
     "03:001|021:+447700900002|027:Shop|033:Price: 5_XXe _XX<x_XX>|056:62"},
    {"non-delivery receipt, pid", "12345", "447700900002", 0x41, 0, "", "replace", kMsgNonDelReceiptRequested, 0,
     "00/00091/O/51/447700900002/12345//1//2/0539///////0065/////3//7265706C616365/////////////5B",
     "51|447700900002|12345|1|2|0065|3||replace||33",
     "03:001\t021:447700900002\t023:12345\t033:replace\t052:65\t056:54\t88",
     "03:001|021:447700900002|023:12345|033:replace|052:65|056:54"},
    {"binary with a header", "447700900001", "447700900002", 0, 0xF5, "0605040B8423F0", "DEADBEEF", 0, 1,
     "00/00108/O/51/447700900002/447700900001/////////////////4/32/DEADBEEF//////////01070605040B8423F00201F5///41",
     "51|447700900002|447700900001||||4|32|DEADBEEF|01070605040B8423F00201F5|33",
     "03:001\t021:447700900002\t023:447700900001\t032:0605040B8423F0\t030:245\t034:DEADBEEF\tD3",
     "03:001|021:447700900002|023:447700900001|032:0605040B8423F0|030:245|034:DEADBEEF"},
    {"7-bit after a header", "447700900001", "447700900002", 0, 0, "050003A70201", "C8329BFD06", 0, 1,
     "00/00102/O/51/447700900002/447700900001/////////////////4/40/C8329BFD06//////////0106050003A70201///A1",
     "51|447700900002|447700900001||||4|40|C8329BFD06|0106050003A70201|33",
     "03:001\t021:447700900002\t023:447700900001\t032:050003A70201\t034:C8329BFD06\t08",
     "03:001|021:447700900002|023:447700900001|032:050003A70201|034:C8329BFD06"},
    {"UCS-2", "447700900001", "447700900002", 0, 8, "", "\xD0\x9F\xD1\x80\xD0\xB8", 0, 0,
     "00/00094/O/51/447700900002/447700900001/////////////////4/48/041F04400438//////////020108///DB",
     "51|447700900002|447700900001||||4|48|041F04400438|020108|33",
     "03:001\t021:447700900002\t023:447700900001\t030:8\t034:041F04400438\t02",
     "03:001|021:447700900002|023:447700900001|030:8|034:041F04400438"},
};

// The one frame submit writes to its socket: the far end reads up to the
// frame's ETX and closes, so the submission ends without an answer.
std::string FrameWritten(const std::function<void(int)>& submit) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string frame;
  std::thread peer([&] {
    char c;
    while (read(pair[1], &c, 1) == 1) {
      frame.push_back(c);
      if (c == '\x03') break;
    }
    close(pair[1]);
  });
  submit(pair[0]);
  peer.join();
  // The client's socket stays open: a session found again under a reused
  // number would number its frames on.
  return frame;
}

// Each frame through the fake SMSC's reader: "ucp" or "cimd", then the frames
// as hexadecimal; one line of decoded fields a frame.
std::vector<std::string> PeerReadings(const char* protocol, const std::vector<std::string>& frames) {
  // The fake's own reading of an operation 51 (sender unpacked from an
  // alphanumeric OAdC, IRA text of MT 3), and CIMD2's parameters.
  std::string command = "cd \"$TARSK_SOURCE/tests/gateway\" && /usr/bin/python3 -c \"import sys, fake_text_smsc as f\n"
                        "for a in sys.argv[2:]:\n"
                        "    b = bytes.fromhex(a)[1:-1]\n"
                        "    if sys.argv[1] == 'ucp':\n"
                        "        p, why = f.ucp_parse(b)\n"
                        "        if why: print(why); continue\n"
                        "        g = p[4:-1]\n"
                        "        sender = f.unpack7(g[1][2:], int(g[1][:2], 16) * 4 // 7) if g[28] == '5039' else g[1]\n"
                        "        text = f.ira_text(g[20]) if g[18] == '3' else g[20]\n"
                        "        print('|'.join([p[3], g[0], sender, g[3], g[5], g[13], g[18], g[19], text, g[30], str(len(g))]))\n"
                        "    else:\n"
                        "        last = b.rfind(f.TAB)\n"
                        "        ok = f.checksum(f.STX + b[:last + 1]) == b[last + 1:].upper()\n"
                        "        print('|'.join(b[:last].decode('latin-1').split(chr(9))) if ok else 'checksum')\n\" ";
  command += protocol;
  for (const std::string& frame : frames) command += " " + UpperHex(frame);
  std::vector<std::string> lines;
  std::string out = RunCommand(command);
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(SmscGolden, UcpSubmissionFrames) {
  std::vector<std::string> frames;
  for (const Submission& s : kSubmissions) {
    SCOPED_TRACE(s.name);
    frames.push_back(FrameWritten([&](int socket) {
      (void)brevik::Submit(socket, "UCP - golden", s.sender, s.recipient, s.pid, s.dcs, s.udh, s.data, s.flags, s.binary,
                           "QF0001");
    }));
    EXPECT_EQ(frames.back(), "\x02" + std::string(s.ucp) + "\x03");
  }
  const std::vector<std::string> readings = PeerReadings("ucp", frames);
  ASSERT_EQ(readings.size(), std::size(kSubmissions));
  for (size_t i = 0; i < readings.size(); ++i) EXPECT_EQ(readings[i], kSubmissions[i].ucpReading) << kSubmissions[i].name;
}

TEST(SmscGolden, CimdSubmissionFrames) {
  std::vector<std::string> frames;
  for (const Submission& s : kSubmissions) {
    SCOPED_TRACE(s.name);
    frames.push_back(FrameWritten([&](int socket) {
      (void)talvorn::Submit("CIMD - golden", socket, s.sender, "QF0001", s.recipient, s.pid, s.dcs, s.udh, s.data,
                            s.flags, s.binary);
    }));
    EXPECT_EQ(frames.back(), "\x02" + std::string(s.cimd) + "\x03");
  }
  const std::vector<std::string> readings = PeerReadings("cimd", frames);
  ASSERT_EQ(readings.size(), std::size(kSubmissions));
  for (size_t i = 0; i < readings.size(); ++i) EXPECT_EQ(readings[i], kSubmissions[i].cimdReading) << kSubmissions[i].name;
}

}  // namespace
