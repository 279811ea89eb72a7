// The Service page's dialogs on a scripted port: the alert settings as read,
// their enabling rules and the keys OK writes (the file compared byte for
// byte); the event viewer's lines from the shared log (other sources hidden,
// newest first, read forward on its timer, the bound's warning) and its
// clearing while a writer appends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/alert_dialog.h"
#include "config/pages/event_log_dialog.h"
#include "outside/dorvane/dorvane.h"
#include "platform/event_log.h"
#include "tests/config/scripted_port.h"

namespace {

using configtest::ScriptedPort;

class StatusDialogs : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramStateForTests(); }
  std::string Ini() { return ReadFileText(GetProgramDataDirectory() + "TARSK.INI"); }
  // The dialog shown on the port, acted on by act while it is open.
  template <typename Dialog>
  void Show(const std::function<void(Dialog&)>& act) {
    port_.ExpectDialog([&](FormModel& d) { act(static_cast<Dialog&>(d)); });
    Dialog dialog;
    (void)port_.Modal(dialog);
  }
  QueueDataFolder data_;
  ScriptedPort port_;
};

TEST_F(StatusDialogs, AlertsReadTheirDefaultsAndKeepTheirRules) {
  Show<AlertDialog>([&](AlertDialog& d) {
    EXPECT_FALSE(d.Checked("enable"));
    for (const char* id : {"info", "warning", "error"}) EXPECT_TRUE(d.Checked(id)) << id;
    EXPECT_FALSE(d.Checked("queue"));
    for (const char* id : {"recipient", "sender", "info", "queue", "threshold"}) EXPECT_FALSE(d.At(id).enabled) << id;

    d.Perform("enable", CommandKind::kClick, "");
    EXPECT_TRUE(d.At("queue").enabled);
    EXPECT_FALSE(d.At("threshold").enabled);
    d.Perform("warning", CommandKind::kClick, "");
    EXPECT_FALSE(d.Checked("warning"));
    // The queue box turns warnings on, and they stay on while it is.
    d.Perform("queue", CommandKind::kClick, "");
    EXPECT_TRUE(d.Checked("warning"));
    EXPECT_TRUE(d.At("threshold").enabled);
    port_.Expect(BoxRequest{"Warning alerts must be enabled to support queue size alerts", kProductTitle,
                            BoxButtons::kOk, BoxIcon::kWarning, 0},
                 kIdOk);
    d.Perform("warning", CommandKind::kClick, "");
    EXPECT_TRUE(d.Checked("warning"));
    d.Perform("cancel", CommandKind::kClick, "");
  });
  EXPECT_EQ(Ini(), "");
}

TEST_F(StatusDialogs, AlertsOkWritesTheKeysInOrder) {
  data_.Ini("TARSK", "AlertEMailSendInfo", "No");
  data_.Ini("TARSK", "AlertEMailQueueSize", "12");
  data_.Ini("TARSK", "AlertEMailRecip", "old@example.com");
  Show<AlertDialog>([&](AlertDialog& d) {
    EXPECT_TRUE(d.Checked("enable"));
    EXPECT_EQ(d.Text("recipient"), "old@example.com");
    EXPECT_FALSE(d.Checked("info"));
    EXPECT_TRUE(d.Checked("queue"));
    EXPECT_EQ(d.Text("threshold"), "12");
    d.Perform("recipient", CommandKind::kChange, "ops@example.com");
    d.Perform("sender", CommandKind::kChange, "gw@example.com");
    d.Perform("info", CommandKind::kClick, "");
    d.Perform("error", CommandKind::kClick, "");
    d.Perform("threshold", CommandKind::kChange, "40");
    d.Perform("ok", CommandKind::kClick, "");
  });
  // Info on: deleted (its default is yes); error off: "No"; the sheet not marked.
  EXPECT_EQ(Ini(),
            "[TARSK]\nAlertEMailQueueSize=40\nAlertEMailRecip=ops@example.com\n"
            "AlertEMailSender=gw@example.com\nAlertEMailSendError=No\n");
  EXPECT_EQ(Program().configurationChanged.load(), 0);

  // Enable on with an empty recipient, threshold 0: both keys go.
  Show<AlertDialog>([&](AlertDialog& d) {
    d.Perform("recipient", CommandKind::kChange, "");
    d.Perform("threshold", CommandKind::kChange, "0");
    d.Perform("ok", CommandKind::kClick, "");
  });
  EXPECT_EQ(Ini(), "[TARSK]\nAlertEMailSender=gw@example.com\nAlertEMailSendError=No\n");
}

// A line as another program writes it: number, time, type, source, text.
void WriteEventLine(const std::string& line) {
  const std::string path = EventLogPath(GetProgramDataDirectory());
  WriteFileText(path, ReadFileText(path) + line + "\n");
}

TEST_F(StatusDialogs, EventViewerShowsTheServicesEventsNewestFirst) {
  WriteEventLine("1\t2024-01-03 10:00:00\tError\tQivSMS\tlink <img src=x onerror=window.__x=1> down");
  WriteEventLine("2\t2024-01-03 10:00:01\tInformation\tOther\thidden");
  WriteEventLine("3\t2024-01-03 10:00:02\tWarning\tqivsms\tlower case shown");
  Show<EventLogDialog>([&](EventLogDialog& d) {
    const auto& rows = d.At("events").rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "2024-01-03 10:00:02 - Warning: lower case shown");
    EXPECT_EQ(rows[1][0], "2024-01-03 10:00:00 - Error: link <img src=x onerror=window.__x=1> down");
    ASSERT_NE(EventLogAppend(GetProgramDataDirectory(), kEventInformation, "later\r\nline"), 0u);
    d.OnTimer(1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0][0].ends_with(" - Info: later\r\nline")) << rows[0][0];
    d.OnTimer(1);
    EXPECT_EQ(rows.size(), 3u);

    // Declined: nothing cleared. Then cleared: the list fills again from the first new event.
    const BoxRequest question{
        "This will clear all events from the application event log for this system, which includes events from "
        "applications other than QivSMS.\r\n\r\nContinue?",
        kProductTitle, BoxButtons::kYesNo, BoxIcon::kQuestion, 0};
    port_.Expect(question, kIdNo);
    d.Perform("clear", CommandKind::kClick, "");
    EXPECT_EQ(rows.size(), 3u);
    port_.Expect(question, kIdYes);
    d.Perform("clear", CommandKind::kClick, "");
    EXPECT_TRUE(rows.empty());
    ASSERT_NE(EventLogAppend(GetProgramDataDirectory(), kEventError, "after the clear"), 0u);
    d.OnTimer(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0].ends_with(" - Error: after the clear"));
    d.Perform("ok", CommandKind::kClick, "");
  });
}

TEST_F(StatusDialogs, EventViewerWarnsAtItsBound) {
  std::string lines;
  for (size_t n = 1; n <= EventLogDialog::kMaxLines + 10; ++n) {
    lines += std::to_string(n) + "\t2024-01-03 10:00:00\tInformation\tQivSMS\tevent " + std::to_string(n) + "\n";
  }
  WriteFileText(EventLogPath(GetProgramDataDirectory()), lines);
  const BoxRequest tooMany{"Too many events.  Please use Windows Event Log viewer to view all events.", "Warning",
                           BoxButtons::kOk, BoxIcon::kNone, 0};
  port_.Expect(tooMany, kIdOk);
  Show<EventLogDialog>([&](EventLogDialog& d) {
    EXPECT_EQ(d.At("events").rows.size(), EventLogDialog::kMaxLines);
    d.Perform("cancel", CommandKind::kClick, "");
  });
}

TEST_F(StatusDialogs, ClearingWhileAWriterAppendsTearsNoLine) {
  const std::string dir = GetProgramDataDirectory();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) (void)EventLogAppend(dir, kEventInformation, "event " + std::to_string(i));
    done = true;
  });
  const BoxRequest question{
      "This will clear all events from the application event log for this system, which includes events from "
      "applications other than QivSMS.\r\n\r\nContinue?",
      kProductTitle, BoxButtons::kYesNo, BoxIcon::kQuestion, 0};
  Show<EventLogDialog>([&](EventLogDialog& d) {
    for (int round = 0; round < 5; ++round) {
      port_.Expect(question, kIdYes);
      d.Perform("clear", CommandKind::kClick, "");
      d.OnTimer(1);
    }
    writer.join();
    ASSERT_NE(EventLogAppend(dir, kEventInformation, "event final"), 0u);
    d.OnTimer(1);
    // Every line the viewer holds is whole, and the last event is among them.
    const auto& rows = d.At("events").rows;
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) EXPECT_NE(row[0].find(" - Info: event "), std::string::npos) << row[0];
    EXPECT_TRUE(rows[0][0].ends_with("event final"));
    d.Perform("ok", CommandKind::kClick, "");
  });
  std::vector<EventRecord> all;
  ASSERT_TRUE(EventLogRead(dir, 0, all));
  for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].number, all[i - 1].number + 1);
}

}  // namespace
