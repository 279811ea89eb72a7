// A stored PDU sent to phones of each MMS version over a socket pair: the
// fields removed per version, the version set, the answer's Content-Length
// (read by Python's http.client) equal to what follows, the PDU read by
// tshark; version 0, a head without Content-Length and a header block past
// 16 KB go as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/mms_version_send.h"
#include "codec/mms_fields.h"
#include "codec/wsp_tables.h"
#include "platform/stream.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Field(uint8_t code, std::string_view value) {
  Bytes out{code};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// m-retrieve-conf of a 1.3 phone with fields of every kind, each tagged so the test can find it.
struct Pdu {
  std::vector<std::pair<uint8_t, Bytes>> fields;
  Bytes body = {'h', 'e', 'l', 'l', 'o'};
  Bytes Octets() const {
    Bytes out;
    for (const auto& [code, f] : fields) out.insert(out.end(), f.begin(), f.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

Pdu Sample(std::string subject = "hi") {
  Pdu p;
  p.fields = {
      {kMMSMessageType, Bytes{kMMSMessageType, mms::kRetrieveConf}},
      {kMMSTransactionId, Field(kMMSTransactionId, std::string_view("t1\0", 3))},
      {kMMSVersion, Bytes{kMMSVersion, mms::kVersion10 + 3}},
      {kMMSFrom, Bytes{kMMSFrom, 0x01, mms::kInsertAddress}},
      {kMMSBcc, Field(kMMSBcc, std::string_view("b@x\0", 4))},
      {kMMSExpiry, Bytes{kMMSExpiry, 0x03, mms::kRelativeTime, 0x01, 0x3C}},
      {kMMSRetrieveStatus, Bytes{kMMSRetrieveStatus, 0x80}},
      {kMMSRetrieveText, Field(kMMSRetrieveText, std::string_view("ok\0", 3))},
      {kMMSSubject, Field(kMMSSubject, subject + std::string(1, '\0'))},
      {kMMSTo, Field(kMMSTo, std::string_view("a@b\0", 4))},
      {kMMSStore, Bytes{kMMSStore, 0x80}},
      {kMMSApplicId, Field(kMMSApplicId, std::string_view("app\0", 4))},
      {0, Field('X', std::string_view("-App\0v\0", 7))},  // an application header
      {kMMSContentType, Bytes{kMMSContentType, static_cast<uint8_t>(0x80 | kWSPTypeTextPlain)}},
  };
  return p;
}

// What SendMMSFileSetVersion puts on the wire for the PDU and head.
std::string Sent(const Bytes& pdu, const std::string& head, uint8_t version, const std::string& folder) {
  // Every call rewrites the same stored.mms with trunc, so the calls made one after another in a
  // test never mix their files.
  const std::string path = folder + "stored.mms";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pdu.data()), static_cast<std::streamsize>(pdu.size()));
  }
  // The first socket end goes to the stream under test. The reader thread drains the second end.
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string received;
  // The reader runs at the same time as the send. Without it, a large answer such as the
  // 100000-octet body below would fill the socket buffer and block the sender. The loop ends when
  // read returns 0, which happens after the SHUT_WR below.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[1], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  });
  {
    const int fd = ::open(path.c_str(), O_RDONLY);
    net::SocketStream stream(fds[0]);
    // SendMMSFileSetVersion reads the stored PDU from fd and writes the head and the adapted PDU
    // to the stream. It must report success within 30 seconds.
    EXPECT_TRUE(SendMMSFileSetVersion(stream, fd, head, version, Deadline::After(std::chrono::seconds(30))));
    ::close(fd);
    ::shutdown(fds[0], SHUT_WR);
  }
  // Join only after SHUT_WR. Until then the reader's read never returns 0.
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return received;
}

// Builds the expected PDU. Fields whose code is in gone are skipped and the rest keep their order,
// then the body follows. The version field's value is replaced by the chosen version.
Bytes Without(const Pdu& p, std::initializer_list<uint8_t> gone, uint8_t version) {
  Bytes out;
  for (const auto& [code, f] : p.fields) {
    if (std::find(gone.begin(), gone.end(), code) != gone.end()) continue;
    out.insert(out.end(), f.begin(), f.end());
    // The version field is two octets, code then value, so back() is the value octet.
    if (code == kMMSVersion) out.back() = version;
  }
  out.insert(out.end(), p.body.begin(), p.body.end());
  return out;
}

// The Content-Length of 99 matches no PDU here. The tests expect it to be replaced by the real
// length of what follows the head, or left as it is where nothing is adapted.
constexpr const char* kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: 99\r\n\r\n";

TEST(MMSVersionSend, FieldsPerVersion) {
  test_support::TempFolder folder("version-send");
  const Pdu pdu = Sample();
  struct Case {
    uint8_t version;
    std::initializer_list<uint8_t> gone;
  };
  // Version 1.0 loses the most fields. 1.1 and 1.2 keep Retrieve-Status and Retrieve-Text. 1.3,
  // the stored PDU's own version, still loses Bcc, Expiry and Store. The application header and
  // every field not listed stay in each case.
  const Case cases[] = {
      {mms::kVersion10, {kMMSBcc, kMMSExpiry, kMMSStore, kMMSRetrieveStatus, kMMSRetrieveText, kMMSApplicId}},
      {mms::kVersion10 + 1, {kMMSBcc, kMMSExpiry, kMMSStore, kMMSApplicId}},
      {mms::kVersion10 + 2, {kMMSBcc, kMMSExpiry, kMMSStore, kMMSApplicId}},
      {mms::kVersion10 + 3, {kMMSBcc, kMMSExpiry, kMMSStore}},
  };
  for (const Case& c : cases) {
    const Bytes expected = Without(pdu, c.gone, c.version);
    const std::string wire = Sent(pdu.Octets(), kHead, c.version, folder.path());
    // headEnd is the offset just past the blank line that ends the HTTP head.
    const size_t headEnd = wire.find("\r\n\r\n") + 4;
    EXPECT_EQ(wire.substr(0, headEnd), "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                                       "Content-Length: " + std::to_string(expected.size()) + "\r\n\r\n");
    // The int cast prints the version as a number, since a uint8_t would stream as a character.
    EXPECT_EQ(mms_tshark::Hex(Bytes(wire.begin() + static_cast<long>(headEnd), wire.end())), mms_tshark::Hex(expected))
        << int(c.version);
  }
}

TEST(MMSVersionSend, PythonAndTsharkReadTheAnswer) {
  TARSK_NEED_PEERS(::peers::kPython3, ::peers::kTshark, ::peers::kText2pcap);
  test_support::TempFolder folder("version-send");
  // Version 1.0 gives the largest change, with six fields removed.
  const std::string wire = Sent(Sample().Octets(), kHead, mms::kVersion10, folder.path());
  {
    std::ofstream out(folder.path() + "answer", std::ios::binary);
    out << wire;
  }
  // The script wraps the saved answer in an object whose makefile returns a BytesIO. This lets
  // http.client.HTTPResponse parse it with no network. It prints the status, the Content-Length
  // header and the length of the body read.
  const std::string script =
      "import http.client,io,sys\n"
      "class S:\n"
      "  def __init__(s,b): s.b=b\n"
      "  def makefile(s,*a,**k): return io.BytesIO(s.b)\n"
      "r=http.client.HTTPResponse(S(open(sys.argv[1],'rb').read())); r.begin()\n"
      "body=r.read()\n"
      "print(r.status, r.getheader('Content-Length'), len(body))\n";
  {
    std::ofstream out(folder.path() + "read.py");
    out << script;
  }
  const std::string pdu = wire.substr(wire.find("\r\n\r\n") + 4);
  // The expected output is "200 N N", where N is the number of octets after the head. The two
  // numbers agree only when the rewritten Content-Length matches what actually follows.
  EXPECT_EQ(RunCommand("python3 " + folder.path() + "read.py " + folder.path() + "answer"),
            "200 " + std::to_string(pdu.size()) + " " + std::to_string(pdu.size()) + "\n");
  const auto packets = mms_tshark::Decode({Bytes(pdu.begin(), pdu.end())}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  const mms_tshark::Field* version = mms_tshark::Find(packets[0], "mmse.mms_version");
  ASSERT_NE(version, nullptr);
  // tshark reads the version set by the send, not the 1.3 of the stored file.
  EXPECT_EQ(version->show, "1.0");
  // The fields dropped for 1.0 must be absent from tshark's dissection, while the subject remains.
  for (const char* gone : {"mmse.bcc", "mmse.expiry.rel", "mmse.retrieve_status", "mmse.retrieve_text"})
    EXPECT_EQ(mms_tshark::Find(packets[0], gone), nullptr) << gone;
  EXPECT_NE(mms_tshark::Find(packets[0], "mmse.subject"), nullptr);
}

TEST(MMSVersionSend, WhatGoesUnchanged) {
  test_support::TempFolder folder("version-send");
  const Pdu pdu = Sample();
  const Bytes octets = pdu.Octets();
  // Version 0: file and head as they are.
  EXPECT_EQ(Sent(octets, kHead, 0, folder.path()), std::string(kHead) + std::string(octets.begin(), octets.end()));
  // No Content-Length: no field goes, the version is still set.
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  // With no Content-Length in the head, the expected PDU keeps every field and only the version
  // octet changes.
  const Bytes versionOnly = Without(pdu, {}, mms::kVersion10);
  EXPECT_EQ(Sent(octets, head, mms::kVersion10, folder.path()), head + std::string(versionOnly.begin(), versionOnly.end()));
  // A header block past 16 KB, and one cut by the end: unchanged.
  const Bytes big = Sample(std::string(20000, 's')).Octets();
  // A 20000-character subject pushes the header block past 16 KB. The file then goes out
  // unchanged, and so does the head with its Content-Length of 99.
  EXPECT_EQ(Sent(big, kHead, mms::kVersion10, folder.path()), std::string(kHead) + std::string(big.begin(), big.end()));
  // The first 20 octets end inside the header block, before any Content-Type. This cut file is
  // also sent unchanged.
  const Bytes cut(octets.begin(), octets.begin() + 20);
  EXPECT_EQ(Sent(cut, kHead, mms::kVersion10, folder.path()), std::string(kHead) + std::string(cut.begin(), cut.end()));
  // A long PDU after an adapted block arrives whole.
  Pdu large = Sample();
  // A 100000-octet body checks that the part after the adapted header block is copied completely.
  large.body.assign(100000, 'z');
  const Bytes expected = Without(large, {kMMSBcc, kMMSExpiry, kMMSStore, kMMSRetrieveStatus, kMMSRetrieveText, kMMSApplicId},
                                 mms::kVersion10);
  const std::string wire = Sent(large.Octets(), kHead, mms::kVersion10, folder.path());
  // The number of octets after the head equals the expected size, and the last 1000 of them are
  // the body's final octets.
  EXPECT_EQ(wire.size() - wire.find("\r\n\r\n") - 4, expected.size());
  EXPECT_EQ(wire.substr(wire.size() - 1000), std::string(1000, 'z'));
}

}  // namespace
