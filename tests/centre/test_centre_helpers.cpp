// The centre's start settings and runtime helpers: each setting rule on its
// edge cases, the preferred senders of the outbound routes, the port and
// bind address rules, the base-62 digits and the byte search, the users'
// folders, moving users' files out of the flat folder, the bucketed VASP
// queue, segment and unique file names made by two processes at once, and
// random numbers of two processes started within one second.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/centre_text.h"
#include "shared/mms/message_store.h"
#include "centre/core/preferred_senders.h"
#include "centre/core/random_number.h"
#include "centre/core/user_store_threads.h"
#include "centre/core/vasp_queue_directory.h"
#include "centre/core/centre_listeners.h"
#include "platform/safe_open.h"
#include "shared/frame/system_time.h"
#include "shared/queue/alerts.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The settings as main loads them (not copyable: the user count is atomic).
std::unique_ptr<CentreSettings> LoadedSettings() {
  auto s = std::make_unique<CentreSettings>();
  LoadCentreSettings(*s);
  return s;
}

TEST(CentreSettings, EachRuleOnItsEdgeCases) {
  struct Case {
    const char* section;  // "TARSK" or "PAVO"
    const char* key;
    const char* value;    // nullptr: the key is missing
    std::function<std::string(const CentreSettings&)> field;
    std::string expected;
  };
  auto n = [](auto v) { return std::to_string(v); };
  const Case cases[] = {
      {"TARSK", "BinaryDCS", "4", [&](const CentreSettings& s) { return n(s.binaryDCS); }, "4"},
      {"TARSK", "BinaryDCS", "F5", [&](const CentreSettings& s) { return n(s.binaryDCS); }, "245"},
      {"TARSK", "BinaryDCS", "00", [&](const CentreSettings& s) { return n(s.binaryDCS); }, "245"},
      {"TARSK", "BinaryDCS", "", [&](const CentreSettings& s) { return n(s.binaryDCS); }, "245"},
      {"TARSK", "BinaryDCS", "G1", [&](const CentreSettings& s) { return n(s.binaryDCS); }, "245"},
      {"PAVO", "DefaultMMSVersion", "1.2", [&](const CentreSettings& s) { return n(s.pavo.defaultMMSVersion); }, "146"},
      {"PAVO", "DefaultMMSVersion", "2.0", [&](const CentreSettings& s) { return n(s.pavo.defaultMMSVersion); }, "144"},
      {"PAVO", "DefaultMMSVersion", nullptr, [&](const CentreSettings& s) { return n(s.pavo.defaultMMSVersion); }, "144"},
      {"TARSK", "MaxQDirEntries", "0", [&](const CentreSettings& s) { return n(s.tarsk.maxQDirEntries); }, "1000000"},
      {"TARSK", "MaxQDirEntries", nullptr, [&](const CentreSettings& s) { return n(s.tarsk.maxQDirEntries); }, "10000"},
      {"PAVO", "MSISDNHeaderDefaultCountryCode", "++44",
       [](const CentreSettings& s) { return s.pavo.msisdnHeaderDefaultCountryCode; }, "44"},
      {"PAVO", "AdminIPAddressList", "10.0.0.1, 10.0.0.2;10.0.0.*",
       [](const CentreSettings& s) {
         std::string joined;
         for (const std::string& e : s.pavo.adminIPAddressList) joined += "[" + e + "]";
         return joined;
       },
       "[10.0.0.1][10.0.0.2][10.0.0.*]"},
      {"PAVO", "PavoIPRestrict", " 10.0.0.1",  // a blank in the first position stays
       [](const CentreSettings& s) { return s.pavo.pavoIPRestrict.empty() ? "" : s.pavo.pavoIPRestrict[0]; }, " 10.0.0.1"},
      {"PAVO", "DebugMaxSize", "4096", [&](const CentreSettings& s) { return n(s.pavo.debugMaxSize); }, "4294967296"},
      {"PAVO", "MMSMessageSizeLimit", "4194304", [&](const CentreSettings& s) { return n(s.pavo.mmsMessageSizeLimit); },
       "4294967296"},
      {"PAVO", "MMSMessageSizeLimit", nullptr, [&](const CentreSettings& s) { return n(s.pavo.mmsMessageSizeLimit); }, "0"},
      {"TARSK", "SeparateUserQueues", nullptr, [&](const CentreSettings& s) { return n(s.separateUserQueues); }, "0"},
      {"TARSK", "SeparateUserQueues", "Yes", [&](const CentreSettings& s) { return n(s.separateUserQueues); }, "1"},
      {"TARSK", "SeparateUserQueues", "", [&](const CentreSettings& s) { return n(s.separateUserQueues); }, "0"},
      {"PAVO", "ConvertImages", "No", [&](const CentreSettings& s) { return n(s.convertImages); }, "0"},
      {"PAVO", "MSISDNHeader", "X-MSISDN",
       [&](const CentreSettings& s) { return n(s.pavo.msisdnHeaderAutoProvision); }, "1"},
      {"PAVO", "MSISDNHeader", nullptr, [&](const CentreSettings& s) { return n(s.pavo.msisdnHeaderAutoProvision); }, "0"},
      {"PAVO", "LocalNumberPrefix", "0044", [](const CentreSettings& s) { return s.pavo.localNumberPrefix; }, ""},
      {"PAVO", "EMailAutoSmilParDurImage", nullptr,
       [](const CentreSettings& s) { return s.shared.eMailAutoSmilParDurImage; }, "<par dur=\"5s\">"},
      {"PAVO", "ShortCodeMaxLength", nullptr, [&](const CentreSettings& s) { return n(s.pavo.shortCodeMaxLength); }, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.key + "=" + (c.value ? c.value : "(missing)"));
    QueueDataFolder folder;
    if (c.value) (std::string(c.section) == "TARSK" ? folder.Ini(c.section, c.key, c.value)
                                                    : folder.PavoIni(c.section, c.key, c.value));
    EXPECT_EQ(c.field(*LoadedSettings()), c.expected);
  }

  // Two keys together: the header switch follows MSISDNHeader unless set;
  // the local prefix counts only with a maximum length.
  QueueDataFolder folder;
  folder.PavoIni("PAVO", "MSISDNHeader", "X-MSISDN");
  folder.PavoIni("PAVO", "MSISDNHeaderAutoProvision", "No");
  folder.PavoIni("PAVO", "LocalNumberMaxLength", "8");
  folder.PavoIni("PAVO", "LocalNumberPrefix", "0044");
  const auto s = LoadedSettings();
  EXPECT_FALSE(s->pavo.msisdnHeaderAutoProvision);
  EXPECT_EQ(s->pavo.localNumberPrefix, "0044");
}

TEST(CentreSettings, TheConversionSwitchesNeedEveryMediaTool) {
  test_support::TempFolder program("programs");
  ::setenv("TARSK_PROGRAM_DIR", program.path().c_str(), 1);
  QueueDataFolder folder;  // resets Dorvane's folders, the program folder too
  for (const char* tool : {"ImageBin/convert", "ImageBin/identify"}) WriteFileText(program / tool, "");
  EXPECT_FALSE(MediaToolsPresent()) << "no audio converter";
  EXPECT_FALSE(LoadedSettings()->convertImages);
  EXPECT_FALSE(LoadedSettings()->pavo.convertScaleToScreen);
  WriteFileText(program / "AudioBin/converter", "");
  EXPECT_TRUE(MediaToolsPresent());
  EXPECT_TRUE(LoadedSettings()->convertImages);
  folder.PavoIni("PAVO", "ConvertEMailWAVAMR", "No");
  EXPECT_FALSE(LoadedSettings()->pavo.convertEMailWAVAMR);
  const char* bin = std::getenv("TARSK_BIN");
  ::setenv("TARSK_PROGRAM_DIR", bin ? bin : "", 1);
  DorvaneResetForTests();
}

TEST(CentreSettings, PortsAndTheBindAddress) {
  struct Case {
    const char *web, *ssl;
    bool certificate;
    uint16_t expectWeb, expectSSL;
  };
  const Case cases[] = {
      {"", "", false, 8080, 0},      {"0", "", false, 8080, 0},       {"", "443", false, 8080, 0},
      {"0", "443", true, 0, 443},    {"8090", "443", true, 8090, 443}, {"x1", "", false, 8080, 0},
      {"70000", "", false, 4464, 0},  // the low 16 bits of the number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.web) + "/" + c.ssl);
    const CentrePorts p = ChooseCentrePorts(c.web, c.ssl, c.certificate);
    EXPECT_EQ(p.web, c.expectWeb);
    EXPECT_EQ(p.ssl, c.expectSSL);
  }
  QueueDataFolder folder;
  EXPECT_EQ(CentreBindAddress(), 0u) << "no IPAddress: any address, not the gateway's loop-back default";
  folder.PavoIni("PAVO", "IPAddress", "127.0.0.1");
  EXPECT_EQ(CentreBindAddress(), htonl(INADDR_LOOPBACK));
  const net::Opened local = BindLocalAddress(0);  // outgoing connections leave from it too
  ASSERT_TRUE(local);
  EXPECT_EQ(net::LocalAddress(local.fd.get())->Text(), "127.0.0.1");
  folder.PavoIni("PAVO", "IPAddress", "192.0.2.77");  // no address of this host
  EXPECT_EQ(CentreBindAddress(), 0u);
  folder.PavoIni("PAVO", "IPAddress", "127.0.0.1");  // what a text gave before is not what a changed one gives
  EXPECT_EQ(CentreBindAddress(), htonl(INADDR_LOOPBACK));
  folder.PavoIni("PAVO", "IPAddress", "192.0.2.77");
  EXPECT_EQ(CentreBindAddress(), 0u);
  // The gateway still reaches the centre on the loop-back by default.
  folder.PavoIni("PAVO", "IPAddress", nullptr);
  EXPECT_EQ(pavo::IPAddressForGateway(), "127.0.0.1");
  EXPECT_EQ(pavo::WebPortForGateway(), "8080");
}

TEST(CentreSettings, PreferredSendersOfTheRoutes) {
  QueueDataFolder folder;
  const std::string out = folder.path() + "VASPOUT/";
  WriteFileText(out + "acme/VASP.INI", "[VASP]\r\nSenderAddress=+441234567/TYPE=PLMN\r\nProtocol=MM7\r\n");
  WriteFileText(out + "beta/VASP.INI", "[VASP]\r\nProtocol=MM4\r\n");
  WriteFileText(out + ".hidden/VASP.INI", "[VASP]\r\nSenderAddress=+449\r\n");
  WriteFileText(out + "gamma/VASP.INI", "[VASP]\r\nSenderAddress=/TYPE=PLMN\r\n");  // empty once cut
  fs::create_directories(out + "delta");                                           // no VASP.INI
  EXPECT_EQ(BuildPreferredSenderList(), std::vector<std::string>{"+441234567,acme"});
  // VASPConfigDir moves the routes' base.
  test_support::TempFolder other("vaspconfig");
  WriteFileText(other / "VASPOUT/r1/VASP.INI", "[VASP]\r\nSenderAddress=mms@example.com\r\n");
  folder.PavoIni("PAVO", "VASPConfigDir", other.path().substr(0, other.path().size() - 1).c_str());
  EXPECT_EQ(BuildPreferredSenderList(), std::vector<std::string>{"mms@example.com,r1"});
  // Every reader of a route's settings looks there, the gateway's too.
  EXPECT_EQ(VASPIniPath("r1"), other / "VASPOUT/r1/VASP.INI");
  WriteFileText(other / "VASPOUT/r1/VASP.INI", "[VASP]\r\nProtocol=MM7\r\n");
  EXPECT_TRUE(VASPRouteExists("r1"));
  EXPECT_FALSE(VASPRouteExists("acme"));
}

TEST(CentreText, Base62AndTheByteSearch) {
  for (int v = 0; v <= 61; ++v) EXPECT_EQ(Base62DigitValue(Base62Digit(v)), v) << v;
  EXPECT_EQ(Base62DigitValue('-'), 0);
  EXPECT_EQ(Base62Digit(62), '0');
  EXPECT_EQ(Base62Digit(-1), '0');
  const std::string buffer("\0\0ab\0cd", 7);
  struct Case {
    std::string_view in, what;
    size_t expected;
  };
  const Case cases[] = {
      {buffer, "cd", 5},
      {std::string_view(buffer).substr(0, 6), "cd", std::string_view::npos},  // its last byte lies beyond the length
      {buffer, std::string_view("\0c", 2), 4},
      {buffer, "AB", std::string_view::npos},  // byte for byte
      {buffer, "", std::string_view::npos},
  };
  for (const Case& c : cases) EXPECT_EQ(FindInBuffer(c.in, c.what), c.expected);
}

TEST(CentreFolders, UsersFoldersStayInsideTheirRoot) {
  QueueDataFolder folder;
  const std::string root = GetPavoUsersDirectory();
  EXPECT_EQ(root, folder.path() + "PAVOUSERS/");
  struct Case {
    const char* user;
    const char* path;
  };
  const Case cases[] = {
      {"447912345678", "447912/345/447912345678/"},
      {"ab", "abXXXX/XXX/ab/"},
      {"bob", "bobXXX/XXX/bob/"},
      {"", "XXXXXX/XXX/X/"},
      {"..", "..XXXX/XXX/-/"},
      {"../../x", "..-..-/x/../../x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const std::string path = GetMMSUserDirectory(c.user);
    EXPECT_EQ(path.substr(0, root.size()), root);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(ResolvesInside(root, path, true));
    if (std::string(c.user) != "../../x") {
      EXPECT_EQ(path.substr(root.size()), c.path);
    }
  }
  folder.Ini("TARSK", "UsersDir", (folder.path() + "U").c_str());
  EXPECT_EQ(GetUserMMSQDirectory("acct"), folder.path() + "U/acct/MMSQ/");
  EXPECT_FALSE(fs::exists(folder.path() + "U")) << "nothing made";
  EXPECT_EQ(GetMmsSmsDataDirectory(), folder.path() + "MMSSMS/");
  EXPECT_TRUE(fs::is_directory(folder.path() + "MMSSMS"));
}

std::string Cells(std::initializer_list<std::pair<unsigned, uint32_t>> cells) { return CounterFileFixture(cells); }

TEST(CentreFolders, UsersFilesLeaveTheFlatFolderAndQuotasMerge) {
  QueueDataFolder folder;
  const std::string root = GetPavoUsersDirectory();
  WriteFileText(root + "bob-2027.QTA", Cells({{0, 5}, {10, 1}}));
  WriteFileText(GetMMSUserDirectory("bob") + "bob-2027.QTA", Cells({{0, 3}, {10, 7}, {20, 2}}));
  WriteFileText(root + "carol-2027.qta", Cells({{1, 9}}));  // the pattern takes any case
  WriteFileText(root + "bob-x.ERR", "new error");
  WriteFileText(GetMMSUserDirectory("bob") + "bob-x.ERR", "kept error");
  WriteFileText(root + "carol-y.ERR", "moved");
  WriteFileText(root + "nodash.QTA", "left");
  MovePavoUsersFiles();
  EXPECT_EQ(ReadFileText(GetMMSUserDirectory("bob") + "bob-2027.QTA"), Cells({{0, 5}, {10, 7}, {20, 2}}));
  EXPECT_EQ(ReadFileText(GetMMSUserDirectory("carol") + "carol-2027.qta"), Cells({{1, 9}}));
  EXPECT_EQ(ReadFileText(GetMMSUserDirectory("bob") + "bob-x.ERR"), "kept error");
  EXPECT_EQ(ReadFileText(GetMMSUserDirectory("carol") + "carol-y.ERR"), "moved");
  for (const char* gone : {"bob-2027.QTA", "carol-2027.qta", "bob-x.ERR", "carol-y.ERR"})
    EXPECT_FALSE(fs::exists(root + gone)) << gone;
  EXPECT_TRUE(fs::exists(root + "nodash.QTA"));
}

TEST(CentreFolders, VASPQueueBucketsFillInTurn) {
  QueueDataFolder folder;
  TarskStartSettingsForTests().maxQDirEntries = 3;
  const time_t start = 0x6A000000;
  ClockForTests clock([start] { return static_cast<int64_t>(start) * 1000; });
  std::vector<std::string> dirs;
  for (int i = 0; i < 5; ++i) dirs.push_back(GetVASPQDirectory());
  const std::string root = GetVASPQRootDirectory();
  EXPECT_EQ(dirs, (std::vector<std::string>{root + "6A000000/", root + "6A000000/", root + "6A000000/",
                                            root + "6A000001/", root + "6A000001/"}));
  folder.PavoIni("PAVO", "EnableBulkVASPQ", "No");
  EXPECT_EQ(GetVASPQDirectory(), root);
}

// In a child process of its own: files made by two processes at once.
void MakeFilesAs(const std::string& tag, const std::string& directory, std::vector<std::string>& made) {
  for (int i = 0; i < 100; ++i) {
    PendingFile unique = CreateUniqueFile(directory, "RFC");
    if (unique && unique.Write(tag) && unique.Publish()) made.push_back(unique.path());
    // Both processes name the same ten segments: each is made once.
    const std::string text = i % 10 == 0 ? "../x" : i % 10 == 1 ? "a/b" : "+44" + std::to_string(i % 10);
    PendingFile segment = CreatePavoSARRequestFile(directory, text, 0x1A7, 2, 1);
    if (segment && segment.Write(tag) && segment.Publish()) made.push_back(segment.path());
  }
}

TEST(CentreFiles, SegmentAndUniqueFilesOfTwoProcessesNeverMeet) {
  QueueDataFolder folder;
  const std::string dir = folder.path() + "MMSQ__X/";
  std::vector<pid_t> children;
  for (const char* tag : {"first", "second"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ResetUniqueIDForTests();
      std::vector<std::string> made;
      MakeFilesAs(tag, dir, made);
      std::ofstream(folder.path() + tag + ".made") << made.size();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) EXPECT_EQ(test_support::WaitChild(pid, std::chrono::seconds(60)), 0);
  size_t reported = 0;
  for (const char* tag : {"first", "second"}) reported += std::stoul(ReadFileText(folder.path() + tag + ".made"));
  std::set<std::string> names;
  size_t segments = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    names.insert(name);
    const std::string content = ReadFileText(e.path().string());
    EXPECT_TRUE(content == "first" || content == "second") << name << ": " << content;
    if (name.starts_with("SAR-")) ++segments;
  }
  EXPECT_EQ(names.size(), reported) << "every file made is there once, none written twice";
  EXPECT_EQ(segments, 10u);
  EXPECT_EQ(names.size(), 200u + 10u);
  EXPECT_TRUE(names.count("SAR-..-x-a7-2-1.req")) << "the reference's low octet; \"/\" never leaves the folder";
  EXPECT_TRUE(names.count("SAR-a-b-a7-2-1.req"));
  EXPECT_FALSE(fs::exists(folder.path() + "x-a7-2-1.req"));
}

// Run in a process of its own by the test below: one draw, into a file.
TEST(CentreRandom, DrawOne) {
  const char* out = std::getenv("TARSK_RANDOM_OUT");
  if (out == nullptr) GTEST_SKIP() << "run by TwoProcessesStartedInOneSecondDrawDifferentNumbers";
  std::ofstream(out) << NextRandomNumber() << " " << NextRandomNumber();
}

TEST(CentreRandom, TwoProcessesStartedInOneSecondDrawDifferentNumbers) {
  test_support::TempFolder folder("random");
  std::vector<std::string> draws;
  for (const char* name : {"a", "b"}) {
    ASSERT_EQ(test_support::RunThisTestProgram("CentreRandom.DrawOne", {{"TARSK_RANDOM_OUT", folder / name}}), 0);
    draws.push_back(ReadFileText(folder / name));
  }
  EXPECT_NE(draws[0], draws[1]);
  // The step itself is the fixed one.
  uint32_t first = 0, second = 0;
  ASSERT_EQ(std::sscanf(draws[0].c_str(), "%u %u", &first, &second), 2);
  EXPECT_EQ(second, NextRandomStep(first));
}

}  // namespace
