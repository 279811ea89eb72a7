// The event log: one append-only file EVENTLOG.LOG in the program data folder,
// shared by the gateway and the centre (written) and the configuration
// program (read, cleared); every event is mirrored to syslog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Event types, the levels operators' reports share.
enum EventLogType : int { kEventInformation = 0, kEventError = 1, kEventWarning = 2 };

// One record a line, fields separated by a tab:
//   <record number> <yyyy-mm-dd hh:mm:ss local> <Information|Error|Warning> QivSMS <text>
// with "\\", tab, CR and LF in the text written as \\, \t, \r and \n, so that
// one event is always one line. Record numbers rise by one from 1; a cleared
// log starts again at 1.
struct EventRecord {
  uint64_t number = 0;
  std::string time;
  int type = kEventInformation;
  std::string source;
  std::string text;
};

constexpr const char* kEventLogSource = "QivSMS";
std::string EventLogPath(const std::string& directory);

// Appends one event (under an flock, safe for several processes); returns its
// record number, 0 when the file cannot be written.
uint64_t EventLogAppend(const std::string& directory, int type, const std::string& text);
// Records numbered fromRecord and later, in order. False when the log cannot
// be read (a missing log is an empty one).
[[nodiscard]] bool EventLogRead(const std::string& directory, uint64_t fromRecord, std::vector<EventRecord>& out);
// The bounded form for a viewer that refreshes: whole lines from the byte
// offset, at most maxBytes of them, and offset moved past the last line
// taken. A line longer than maxBytes is passed over. An empty out with
// offset unchanged means nothing new. A log shorter than offset was cleared
// since: the read starts again from its beginning (offset 0).
[[nodiscard]] bool EventLogReadFrom(const std::string& directory, uint64_t& offset, size_t maxBytes,
                                    std::vector<EventRecord>& out);
[[nodiscard]] bool EventLogClear(const std::string& directory);
// Syslog mirroring is on by default.
void SetEventLogSyslog(bool on);

std::string EscapeEventText(const std::string& text);
std::string UnescapeEventText(const std::string& text);
