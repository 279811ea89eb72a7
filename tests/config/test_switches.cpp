// The configuration program's command-line switches as a table of command
// lines: what each does, the boxes it shows (scripted port) and whether the
// program then ends (exit code 0) or shows its sheet. The services are
// stand-ins that record their calls; the real operations are tested in
// test_service_control.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/shell/switches.h"
#include "tests/config/scripted_port.h"
#include "tests/test_support/temp_folder.h"

namespace {

using configtest::Error;
using configtest::Information;
using configtest::Question;
using configtest::ScriptedPort;

std::vector<std::string> g_calls;

int PavoInstall(int fromCommandLine) {
  g_calls.push_back("pavo install " + std::to_string(fromCommandLine));
  return 0;  // its result is not the one shown for "-I"
}
int PavoRemove(int) {
  g_calls.push_back("pavo remove");
  return 1;
}
void PavoStop(int) { g_calls.push_back("pavo stop"); }
void PavoStart(int) { g_calls.push_back("pavo start"); }
void PavoRestart(int) { g_calls.push_back("pavo restart"); }

const PavodllApi kPavodll = {nullptr, nullptr, PavoRemove, PavoInstall, PavoStop, PavoStart, PavoRestart, nullptr, nullptr};

struct Given {
  bool pavodll = true;
  bool gatewayOk = true;
  const char* data = "data";  // "data": a folder of its own; "programs": the program folder; "/": the root
};

SwitchServices Services(const Given& setup, const std::string& data, const std::string& programs) {
  SwitchServices s;
  s.installGateway = [ok = setup.gatewayOk](UiPort&, int fromCommandLine) {
    g_calls.push_back("install " + std::to_string(fromCommandLine));
    return ok ? 1 : 0;
  };
  s.removeGateway = [ok = setup.gatewayOk](UiPort&, int) {
    g_calls.push_back("remove");
    return ok ? 1 : 0;
  };
  s.stopGateway = [](UiPort&, int) { g_calls.push_back("stop"); };
  s.startGateway = [](UiPort&, int) { g_calls.push_back("start"); };
  s.restartGateway = [](UiPort&, int) { g_calls.push_back("restart"); };
  s.pavodll = setup.pavodll ? &kPavodll : nullptr;
  s.dataDirectory = std::string(setup.data) == "programs" ? programs : std::string(setup.data) == "/" ? "/" : data;
  s.programDirectory = programs;
  s.deleteTree = [](const std::string& path) {
    g_calls.push_back("delete " + path);
    return true;
  };
  return s;
}

struct Shown {
  BoxRequest box;
  int answer;
};

TEST(Switches, CommandLinesTable) {
  test_support::TempFolder data{"config-switch-data"};
  test_support::TempFolder programs{"config-switch-programs"};
  const std::string kDelete = "delete " + data.path();
  const BoxRequest installed = Information("Service successfully installed!");
  const BoxRequest notInstalled = Error("Service installation failed!");
  const BoxRequest removed = Information("Service successfully removed!");
  const BoxRequest deleteQuestion = Question("Delete Configuration files for QivSMS?", BoxButtons::kYesNo);
  const struct {
    std::vector<std::string> args;
    Given setup;
    bool ends;  // with exit code 0; else the sheet is shown
    std::vector<std::string> calls;
    std::vector<Shown> boxes;
  } cases[] = {
      {{}, {}, false, {}, {}},
      {{"/q"}, {}, false, {}, {}},
      {{"-quiet"}, {}, false, {}, {}},
      {{"-INSTALLSMSSERVICE"}, {}, true, {"install 1"}, {{installed, kIdOk}}},
      {{"/installsmsservice"}, {true, false}, true, {"install 1"}, {{notInstalled, kIdOk}}},
      {{"-Quiet", "-InstallSmsService"}, {true, false}, true, {"install 1"}, {}},
      // The first row of the table that matches acts, whatever the arguments' order.
      {{"-REMOVESMSSERVICE", "-INSTALLSMSSERVICE"}, {}, true, {"install 1"}, {{installed, kIdOk}}},
      {{"-INSTALLMMSSERVICE"}, {false}, true, {}, {{notInstalled, kIdOk}}},
      {{"-INSTALLMMSSERVICE", "/Q"}, {false}, true, {}, {}},
      {{"-REMOVEMMSSERVICE"}, {}, true, {"pavo remove"}, {{removed, kIdOk}}},
      {{"-STOPMMSSERVICE"}, {false}, true, {}, {}},
      {{"-startmmsservice"}, {}, true, {"pavo start"}, {}},
      {{"/STOPSMSSERVICE"}, {}, true, {"stop"}, {}},
      {{"-STARTSMSSERVICE"}, {}, true, {"start"}, {}},
      {{"-RestartSmsService"}, {}, true, {"restart"}, {}},
      // "-I": the centre's result is not shown, the gateway's is.
      {{"/i"}, {}, true, {"pavo install 1", "install 1"}, {{installed, kIdOk}}},
      {{"-I"}, {false}, true, {"install 1"}, {{installed, kIdOk}}},
      {{"-R"}, {}, true, {"pavo remove", "remove"}, {{removed, kIdOk}, {deleteQuestion, kIdNo}}},
      {{"/r"}, {}, true, {"pavo remove", "remove", kDelete}, {{removed, kIdOk}, {deleteQuestion, kIdYes}}},
      {{"-r", "-q"}, {}, true, {"pavo remove", "remove"}, {}},
      {{"-REMOVESERVICE"}, {true, false}, true, {"pavo remove", "remove"}, {{Error("Service removal failed!"), kIdOk}}},
      // Switches are whole arguments: letters inside a path are no switch.
      {{"/root/x"}, {}, false, {}, {}},
      {{"/run/tarsk", "/var/lib/q"}, {}, false, {}, {}},
      {{"--INSTALLSMSSERVICE"}, {}, false, {}, {}},
      // The data folder deleted after its question, asked even when quiet.
      {{"-DELETEDATADIR", "-q"}, {}, true, {kDelete}, {{deleteQuestion, kIdYes}}},
      {{"/DELETEDATADIR"}, {}, true, {}, {{deleteQuestion, kIdNo}}},
      // Never the program folder, never the root.
      {{"-DELETEDATADIR"}, {true, true, "programs"}, true, {}, {}},
      {{"-DELETEDATADIR"}, {true, true, "/"}, true, {}, {}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    g_calls.clear();
    ScriptedPort port;
    for (const Shown& s : c.boxes) port.Expect(s.box, s.answer);
    const SwitchChoice choice = ChooseSwitch(c.args);
    EXPECT_EQ(RunSwitch(choice, port, Services(c.setup, data.path(), programs.path())), c.ends);
    EXPECT_EQ(g_calls, c.calls);
  }
}

TEST(Switches, DeletionIsRefusedForFoldersThatHoldMore) {
  test_support::TempFolder programs{"config-switch-programs"};
  test_support::TempFolder data{"config-switch-data"};
  EXPECT_EQ(DeletionRefusal(data.path(), programs.path()), "");
  EXPECT_EQ(DeletionRefusal("/", programs.path()), "it is the root folder");
  EXPECT_EQ(DeletionRefusal(programs.path() + "..", programs.path()), "it holds the programs");
  EXPECT_EQ(DeletionRefusal(programs.path(), programs.path()), "it holds the programs");
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' && std::string(home) != "/") {
    EXPECT_EQ(DeletionRefusal(home, programs.path()), "it is a home folder");
  }
  EXPECT_EQ(DeletionRefusal("/root", programs.path()), "it is a home folder");  // root's, from the user list
}

}  // namespace
