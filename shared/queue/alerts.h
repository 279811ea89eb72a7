// Reports to operators and the small status files the status pages read:
// alert mails spooled to the multimedia centre, event-log entries (also once
// a day), link and route error files, statistics sums. Used by the gateway,
// the centre, the web status pages and the configuration program.
#pragma once

#include <cstdint>
#include <functional>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_publish.h"

// Levels shared by alert mails and event-log entries.
constexpr int kAlertInformation = 0;
constexpr int kAlertError = 1;
constexpr int kAlertWarning = 2;

// Writes the alert as a mail file <program data>PAVOOUT/<queue name>.RFC for
// the centre's outbound mail thread (published whole, so it never takes half
// a mail). Nothing when [TARSK] AlertEMailRecip is empty or the level is
// switched off (AlertEMailSendInfo / SendError / SendWarning). Returns the
// path of the mail, empty when none was written.
std::string SendAlertEMail(int level, std::string_view text);
// The mail's text for the given settings (tests and the writer).
std::string FormatAlertMail(int level, std::string_view text, std::string_view recipient, std::string_view sender);
// Publishes a mail text as a new <program data>PAVOOUT/<queue name>.RFC.
// Returns its path (empty when none could be written); ticket, when given,
// receives its flush ticket.
std::string SpoolMailFile(std::string_view text, FlushTicket* ticket = nullptr);
// The same under PAVOOUT/<nameWish> while that name is free, else under a
// fresh unique name: a mail never replaces another.
std::string SpoolMailFile(std::string_view text, FlushTicket* ticket, std::string_view nameWish);
// The same in <program data><folder>/ ("PAVOOUT" or "PAVOIN", created when missing).
std::string SpoolMailFileIn(std::string_view folder, std::string_view text, FlushTicket* ticket = nullptr,
                            std::string_view nameWish = {});

// A 2-way command's mail: "From: ", each address header with one address a
// line (the first line "To: " and so on, further lines starting with a blank
// after a line ending in ","), "Subject: ", the content type line, an empty
// line and the UTF-8 body. Header values come from received messages: their
// control characters become blanks, so none can add a header line; the
// body's line breaks are written as CR LF.
struct TwoWayMail {
  std::string from;
  std::vector<std::pair<std::string, std::vector<std::string>>> addresses;  // ("To", {...}), ("Cc", ...)
  std::string subject;
  std::string body;
};
std::string FormatTwoWayMail(const TwoWayMail& mail);

// The sender when AlertEMailSender is empty: "alerts@" and [PAVO] DomainName,
// else [PAVO] HostName, else "localhost".
std::string DefaultAlertSender();

// SendAlertEMail, then the event-log entry (text cut to 1023 characters).
void WriteEventLog(int type, std::string_view text);
// The same at most once per local day per marker file <private data><marker>.
// Returns true when the report was made now.
bool WriteEventLogOnceADay(std::string_view marker, int type, std::string_view text);
// "SMSC Interface '%s' successfully initiaized.  Error condition resolved."
void ReportLinkInitResolved(std::string_view link);
// The centre's form: "PAVO Route '%s' successfully initiaized.  Error condition resolved."
void ReportRouteInitResolved(std::string_view route);

// <private data><link, ":" "/" "\" as "-">.ERR holds the link's last error
// text exactly, and exists only while the link is in error. Written whole
// (a reader never sees half a text); empty text deletes it. A state whose
// file cannot be written or deleted is traced and kept in memory, where
// GetLinkErrorState of this process finds it, until a later call succeeds.
std::string LinkErrorFileName(std::string_view link);
void SetLinkErrorState(std::string_view link, std::string_view text);
// The first 250 bytes of the file; empty when there is none.
std::string GetLinkErrorState(std::string_view link);
// The centre's route error files <private data>PAVOROUTE--<route>.ERR, the
// same way (route names mapped as link names are).
std::string RouteErrorFileName(std::string_view route);
void SetRouteErrorState(std::string_view route, std::string_view text);
std::string GetRouteErrorState(std::string_view route);
// "Error initializing PAVO Route '%s'.  " and the text, cut at 1023
// characters, as an error alert mail and an error event.
void ReportRouteInitError(std::string_view route, std::string_view text);

// Today's count and the sums of the last 7 and 30 days of a counter kind
// ("SMSSUBMIT", "MMSIN-USER", ...) from <private data>STATS/<kind>-<year>.CTR,
// reaching into the previous year's file; a gauge ("SMS...QSIZE") gives slot
// 0 in all three. Missing files count 0.
// The same sums over any counter file of that layout, named by its year (a
// link's or a route's): one rule for every figure the status pages show.
void ReadCounterSumsAt(time_t now, const std::function<std::string(int year)>& fileOfYear, uint32_t& today,
                       uint32_t& last7, uint32_t& last30);
void ReadStatisticsCounter(std::string_view kind, uint32_t& today, uint32_t& last7, uint32_t& last30);
void ReadStatisticsCounterAt(time_t now, std::string_view kind, uint32_t& today, uint32_t& last7, uint32_t& last30);

// [PAVO] PavoUsersDir of PAVO.INI, else <program data>PAVOUSERS/ (created).
std::string GetPavoUsersDirectory();
