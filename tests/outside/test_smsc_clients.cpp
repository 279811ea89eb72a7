// The framing and field codecs of the UCP/EMI client Brevik and the CIMD2
// client Talvorn, against frames an independent peer (the Python fake SMSC
// of the link tests) wrote, and a bounded random loop over every reader
// that takes bytes from the network.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "outside/brevik/ucp_client.h"
#include "outside/brevik/ucp_fields.h"
#include "outside/brevik/ucp_frame.h"
#include "outside/talvorn/cimd_frame.h"
#include "outside/talvorn/cimd_text.h"

namespace {

// Framed wraps the text in STX (0x02) and ETX (0x03), the two bytes that bound a frame in both
// UCP/EMI and CIMD2.
std::string Framed(const std::string& inner) { return "\x02" + inner + "\x03"; }

// ---- UCP/EMI --------------------------------------------------------------------------------

TEST(UcpFrames, PeerFramesParseAndOursMatchThem) {
  // One frame written by the peer, with the header values and fields it must parse into; inner
  // runs TRN/LEN/kind/OT/fields/checksum.
  struct Case {
    std::string inner;
    unsigned trn;
    char kind;
    unsigned ot;
    std::vector<std::string> fields;
  } cases[] = {
      {"00/00019/R/60/A//6D", 0, 'R', 60, {"A", ""}},
      {"00/00037/R/52/A//5555:121226203258/0D", 0, 'R', 52, {"A", "", "5555:121226203258"}},
      {"02/00045/R/51/A//447700900001:010126000002/83", 2, 'R', 51, {"A", "", "447700900001:010126000002"}},
      {"00/00039/R/52/N/04/Temporary failure/DB", 0, 'R', 52, {"N", "04", "Temporary failure"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    // Noise before the STX must be skipped, and the start of a further frame after the ETX must
    // stay pending.
    std::string pending = "noise" + Framed(c.inner) + "\x02" "00/";
    brevik::UcpFrame f;
    ASSERT_EQ(brevik::TakeFrame(pending, f), brevik::Take::kFrame);
    EXPECT_EQ(f.trn, c.trn);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.ot, c.ot);
    EXPECT_EQ(f.fields, c.fields);
    EXPECT_EQ(pending, "\x02" "00/") << "the next frame's start stays";
    // Encoding the parsed values must give the peer's bytes exactly, with the same LEN and
    // checksum.
    EXPECT_EQ(brevik::EncodeFrame(c.trn, c.kind, c.ot, c.fields), Framed(c.inner));
  }
}

// Each damaged frame is followed by the good one, so exactly one kFrame must come out of the whole
// run.
TEST(UcpFrames, DamagedFramesAreDroppedAndTheNextOneStillReads) {
  const std::string good = Framed("00/00019/R/60/A//6D");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"checksum", Framed("00/00019/R/60/A//6E")},
      {"LEN larger than the frame", Framed("00/00020/R/60/A//6D")},
      {"LEN smaller than the frame", Framed("00/00018/R/60/A//6D")},
      {"LEN below any frame", Framed("00/00003/R/60/A//6D")},
      {"LEN not digits", Framed("00/0001x/R/60/A//6D")},
      {"cut short by the next STX", "\x02" "00/00019/R/60/A"},
      {"no ETX", "\x02" "00/00019/R/60/A//6D!"},
      {"kind neither O nor R", Framed("00/00019/X/60/A//73")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string pending = c.bytes + good;
    brevik::UcpFrame f;
    int frames = 0;
    // The cap of 100 calls keeps a reader that never shortens pending from hanging the test.
    for (int i = 0; i < 100 && !pending.empty(); ++i) {
      brevik::Take t = brevik::TakeFrame(pending, f);
      // kNeedMore means no complete frame is left, so calling again would gain nothing.
      if (t == brevik::Take::kNeedMore) break;
      if (t == brevik::Take::kFrame) ++frames;
    }
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(f.ot, 60u);
  }
  // A frame that has not all arrived waits for the rest.
  std::string partial = good.substr(0, 12);
  brevik::UcpFrame f;
  EXPECT_EQ(brevik::TakeFrame(partial, f), brevik::Take::kNeedMore);
  partial += good.substr(12);
  EXPECT_EQ(brevik::TakeFrame(partial, f), brevik::Take::kFrame);
}

TEST(UcpFields, AlphanumericSenderXSerAndHex) {
  // "Shop" as the peer decoded it; our packing must give the same field.
  EXPECT_EQ(brevik::PackAlphaAddress("Shop"), "0753F41B0E");
  for (const char* name : {"Shop", "Alpha&Co", "A", "ElevenChars"}) {
    EXPECT_EQ(brevik::UnpackAlphaAddress(brevik::PackAlphaAddress(name)), name);
  }
  // "Z" is not hexadecimal, so nothing unpacks.
  EXPECT_EQ(brevik::UnpackAlphaAddress("Z"), "");
  // The count FF claims far more digits than the "00" that follows, so only that one octet is
  // unpacked.
  EXPECT_EQ(brevik::UnpackAlphaAddress("FF00"), "@") << "a count beyond the digits stops at them";

  // Items are type, length, value in hex: 01 06 050003A70201 fills udhHex, and 02 01 F5 sets dcs
  // to 0xF5.
  brevik::XSer x = brevik::ParseXSer("0106050003A702010201F5");
  EXPECT_EQ(x.udhHex, "050003A70201");
  EXPECT_EQ(x.dcs, 0xF5);
  // After the good 02 item, 01 claims FF octets but only "0500" follows, so that item is dropped
  // and udhHex stays empty.
  x = brevik::ParseXSer("0201F5" "01FF0500");  // the second item claims more than there is
  EXPECT_EQ(x.dcs, 0xF5);
  EXPECT_EQ(x.udhHex, "");
  // Writes one item as type, length and value: 02, 01, 08.
  EXPECT_EQ(brevik::XSerItem(0x02, "\x08"), "020108");
  // Decoding stops at the first pair that is not hex: "41" gives 'A', and "G2" ends it.
  EXPECT_EQ(brevik::OctetsOfHex("41G2"), "A");
  // The slash and the control byte are removed; 10 is the length limit passed in.
  EXPECT_EQ(brevik::SafeField("a/b\x01" "c", 10), "abc");
}

// ---- CIMD2 ----------------------------------------------------------------------------------

TEST(CimdFrames, PeerFramesParseAndOursMatchThem) {
  // inner is "op:packet" and a TAB, then "code:value" TAB pairs, then an optional checksum.
  struct Case {
    std::string inner;
    unsigned op, packet;
    std::vector<std::pair<unsigned, std::string>> params;
  } cases[] = {
      {"51:001\t3C", 51, 1, {}},
      {"53:003\t021:447700900002\t060:260101000001\t9B", 53, 3, {{21, "447700900002"}, {60, "260101000001"}}},
      {"20:000\t021:5555\t023:+447700900123\t060:261212203320\t033:Hello gateway\t59", 20, 0,
       {{21, "5555"}, {23, "+447700900123"}, {60, "261212203320"}, {33, "Hello gateway"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    // A stray ETX and junk before the STX are skipped, and nothing may be left pending afterwards.
    std::string pending = "\x03junk" + Framed(c.inner);
    talvorn::CimdFrame f;
    ASSERT_EQ(talvorn::TakeFrame(pending, f), talvorn::Take::kFrame);
    EXPECT_EQ(f.op, c.op);
    EXPECT_EQ(f.packet, c.packet);
    EXPECT_EQ(f.params, c.params);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(talvorn::EncodeFrame(c.op, c.packet, c.params), Framed(c.inner));
  }
  // The checksum may be left out.
  std::string noSum = Framed("90:002\t");
  talvorn::CimdFrame f;
  EXPECT_EQ(talvorn::TakeFrame(noSum, f), talvorn::Take::kFrame);
  EXPECT_EQ(f.op, 90u);
}

TEST(CimdFrames, DamagedFramesAreDroppedAndEndlessOnesOverflow) {
  struct Case {
    const char* what;
    std::string bytes;
    talvorn::Take first;
  } cases[] = {
      {"checksum", Framed("51:001\t3D"), talvorn::Take::kDropped},
      {"header", Framed("5x:001\t"), talvorn::Take::kDropped},
      {"parameter without code", Framed("51:001\tabc\t"), talvorn::Take::kDropped},
      {"cut short by the next STX", "\x02" "51:0", talvorn::Take::kDropped},
      {"no ETX within the bound", "\x02" + std::string(talvorn::kMaxFrame + 1, 'a'), talvorn::Take::kOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string pending = c.bytes + Framed("51:001\t3C");
    talvorn::CimdFrame f;
    EXPECT_EQ(talvorn::TakeFrame(pending, f), c.first);
    // Only after kDropped must the following good frame still read, which shows the drop consumed
    // just the damaged bytes.
    if (c.first == talvorn::Take::kDropped) {
      EXPECT_EQ(talvorn::TakeFrame(pending, f), talvorn::Take::kFrame);
      EXPECT_EQ(f.op, 51u);
    }
  }
  // A value holding TAB, STX or ETX would end the frame early: they are left out.
  EXPECT_EQ(talvorn::EncodeFrame(3, 1, {{33, "a\tb\x02" "c\x03"}}),
            talvorn::EncodeFrame(3, 1, {{33, "abc"}}));
}

TEST(CimdText, CharacterSetCombinations) {
  struct Case {
    const char* utf8;
    const char* cimd;
  } cases[] = {
      {"Hello @ world", "Hello _Oa world"},
      {"a_b", "a_--b"},
      {"\xc3\x84pfel \xc2\xa3" "5", "_A\"pfel _L-5"},
      {"{x}", "_XX(x_XX)"},
      {"\xe2\x82\xac", "_XXe"},
      {"\xce\x94", "_gd"},
      {"\"q\"", "_qqq_qq"},
      {"$10", "$10"},
  };
  for (const Case& c : cases) {
    // Each pair is checked both ways, so the mapping must be lossless for these characters.
    EXPECT_EQ(talvorn::CimdTextOfUTF8(c.utf8), c.cimd) << c.utf8;
    EXPECT_EQ(talvorn::UTF8OfCimdText(c.cimd), c.utf8) << c.cimd;
  }
  EXPECT_EQ(talvorn::UTF8OfCimdText("_zz_"), "_zz_") << "unknown combinations stay";
  // 200 plain characters are cut to 160 CIMD characters.
  EXPECT_EQ(talvorn::CimdTextOfUTF8(std::string(200, 'a')).size(), 160u);
}

// ---- Sessions ----------------------------------------------------------------------------------

// Link threads of several links serve their own sockets at once: each
// delivery reaches the callback once and is answered on its own socket, with
// its own TRN and address, never another's.
std::atomic<int> g_taken[8];
// The recipient is "555" and a socket index, so atoi after the third character gives that index.
// An index outside 0 to 7 returns -1 and is not counted; every other delivery is counted and
// returns 1.
int CountingCallback(const char*, const char*, const char* recipient, int, int, const char*, const char*, int, int,
                     const char*, const char*) {
  int i = std::atoi(recipient + 3);
  if (i < 0 || i >= 8) return -1;
  g_taken[i].fetch_add(1);
  return 1;
}

TEST(UcpSessions, SocketsServedAtOnceKeepToThemselves) {
  constexpr int kSockets = 8, kDeliveries = 40;
  // The callback is process-wide, so it is set once for all eight link threads and reset at the
  // end.
  brevik::SetCallback(&CountingCallback);
  int pairs[kSockets][2];
  for (auto& p : pairs) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
  // Every socket is loaded with 40 operation 52 frames before any thread starts. Each frame's
  // recipient names its socket, and its TRN is its position.
  for (int i = 0; i < kSockets; ++i) {
    std::string frames;
    for (int n = 0; n < kDeliveries; ++n) {
      std::vector<std::string> f(33);
      f[0] = "555" + std::to_string(i);
      f[1] = "4477";
      // The field gets 12 digits: n=0 gives 010126120010 and n=39 gives 010126120049.
      f[14] = "0101261200" + std::to_string(10 + n);
      f[18] = "3";
      f[20] = brevik::HexOf("message " + std::to_string(n));
      frames += brevik::EncodeFrame(static_cast<unsigned>(n), 'O', 52, f);
    }
    ASSERT_EQ(write(pairs[i][1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kSockets; ++i) {
    threads.emplace_back([&, i] {
      // Up to 20 Serve calls per thread, stopping once all 40 deliveries of that socket are
      // counted.
      for (int round = 0; round < 20 && g_taken[i].load() < kDeliveries; ++round) brevik::Serve(pairs[i][0], "", 1);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSockets; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_taken[i].load(), kDeliveries);
    // Shutting the served end's write side lets the read loop below see end-of-file once the acks
    // are drained.
    shutdown(pairs[i][0], SHUT_WR);
    std::string answers;
    char buf[4096];
    ssize_t n;
    while ((n = read(pairs[i][1], buf, sizeof buf)) > 0) answers.append(buf, static_cast<size_t>(n));
    int acks = 0;
    // Acks must come back in TRN order 0, 1, 2 and so on, each with "A" in field 0. Field 2 must
    // start with this socket's own address and a colon, so no answer crossed to another socket.
    for (int trn = 0; !answers.empty(); ++trn) {
      brevik::UcpFrame f;
      if (brevik::TakeFrame(answers, f) != brevik::Take::kFrame) break;
      EXPECT_EQ(f.trn, static_cast<unsigned>(trn));
      EXPECT_EQ(f.Field(0), "A");
      EXPECT_EQ(f.Field(2).substr(0, 5), "555" + std::to_string(i) + ":");
      ++acks;
    }
    EXPECT_EQ(acks, kDeliveries);
    close(pairs[i][0]);
    close(pairs[i][1]);
  }
  // Clearing the callback keeps later tests from counting into g_taken.
  brevik::SetCallback(nullptr);
}

// ---- Random input -----------------------------------------------------------------------------

TEST(SmscClientFuzz, ReadersAndDecodersStayInBounds) {
  // The fixed seed makes every round, and any failure, repeat exactly.
  std::mt19937 rng(20261212);
  const std::string seeds[] = {
      Framed("00/00037/R/52/A//5555:121226203258/0D"),
      Framed("01/00106/O/53/447700900001/0753F41B0E/////////////010126000002/0/000//3//64656C697665726564/////"
             "////////7D"),
      Framed("20:000\t021:5555\t023:+447700900123\t060:261212203320\t033:Hello gateway\t59"),
      Framed("23:002\t021:447700900001\t060:260101000002\t061:4\t063:260101000002\tCD"),
  };
  // The edits favour framing and separator bytes so they hit the parsers' edge cases; sizeof minus
  // 1 skips the terminating NUL.
  const char alphabet[] = "\x02\x03\t/:_0123456789ABCDEFXOR";
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = seeds[rng() % 4];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      size_t at = rng() % bytes.size();
      // The four kinds of edit: any byte, an alphabet byte, erasing 1 to 5 bytes, or inserting 1
      // to 4 copies of an alphabet byte.
      switch (rng() % 4) {
        case 0: bytes[at] = static_cast<char>(rng() & 0xFF); break;
        case 1: bytes[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
        case 2: bytes.erase(at, 1 + rng() % 5); break;
        default: bytes.insert(at, std::string(1 + rng() % 4, alphabet[rng() % (sizeof alphabet - 1)]));
      }
    }
    // Both readers get the same mutated bytes, each on its own copy, whichever protocol the seed
    // was.
    std::string ucp = bytes, cimd = bytes;
    // Every frame taken or dropped shortens what is pending, so a reader's
    // loop always ends; an octet field never exceeds the limit it is given.
    for (int i = 0; i < 64; ++i) {
      brevik::UcpFrame u;
      const size_t before = ucp.size();
      brevik::Take t = brevik::TakeFrame(ucp, u);
      if (t == brevik::Take::kNeedMore) break;
      // ASSERT stops the round at once, because a take that did not shorten pending would loop.
      ASSERT_LT(ucp.size(), before);
      for (const std::string& field : u.fields) {
        brevik::ParseXSer(field);
        brevik::UnpackAlphaAddress(field);
        EXPECT_LE(brevik::OctetsOfHex(field, 140).size(), 140u);
      }
    }
    for (int i = 0; i < 64; ++i) {
      talvorn::CimdFrame c;
      const size_t before = cimd.size();
      talvorn::Take t = talvorn::TakeFrame(cimd, c);
      // Both kNeedMore and kOverflow leave nothing more this reader will take.
      if (t == talvorn::Take::kNeedMore || t == talvorn::Take::kOverflow) break;
      ASSERT_LT(cimd.size(), before);
      for (const auto& [code, value] : c.params) talvorn::UTF8OfCimdText(value);
    }
    // The whole mutated buffer also goes raw to the decoders. Their results are ignored: only
    // returning within bounds is tested.
    talvorn::UTF8OfCimdText(bytes);
    brevik::UnpackAlphaAddress(bytes);
    brevik::ParseXSer(bytes);
  }
}

}  // namespace
