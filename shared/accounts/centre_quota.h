// The centre's account kinds beside the gateway accounts of quota.h and
// credit.h: multimedia users (<user dir><user>-<year>.QTA), service provider
// accounts (VASPIN/<account>/: <year>.QTA, the prepaid MMS.CTR, QUOTA.ERR)
// and outbound routes (VASPOUT/<route>/<year>.QTA, counted only). Every count,
// debit and give-back is made under the file's lock, so the gateway, the
// centre and their threads share one budget. Used by the centre's delivery
// engine and intakes, and by SubmissionFiles.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// 1 when the address is a service provider's, "VASP:" + account (without
// regard to case).
int IsVASPSender(std::string_view address);

// ---- Multimedia users -----------------------------------------------------------
// The limits: [PAVO] DefaultMsgLimitPerDay and DefaultMsgLimitPerMonth, and,
// only when both are limits, the non-zero limits of the user's record.
void GetMMSUserMessageLimits(std::string_view user, uint32_t& day, uint32_t& month);
// <user dir><user>-QUOTA.ERR
std::string MMSUserQuotaErrorMarkerName(std::string_view user);
// 1 when count more messages stay within the user's limits (unless
// checkOnly, they are counted: a reservation); 0 with the refusal text,
// nothing counted, reported once a day. A file not had in 30 s lets the
// messages pass.
[[nodiscard]] int CheckMMSUserQuota(std::string_view user, std::string* text, uint32_t count, bool checkOnly,
                                    time_t now);
void ReturnMMSUserQuota(std::string_view user, uint32_t count, time_t now);
void ReportMMSQuotaError(std::string_view user, std::string_view text);

// ---- Service provider accounts ------------------------------------------------
// <VASP config dir>VASPIN/<account>/ (made when missing); empty for a name
// that could leave VASPIN/. "VASP:" is dropped from the name.
std::string VASPAccountDirectory(std::string_view account);
// 1 when the account's MMS.CTR exists as a file.
int HasVASPCreditFile(std::string_view account);
// The balance less amount, as CheckUserCredit, on MMS.CTR with the text
// "VASP Account %s:  credit limit exceeded.".
int64_t CheckVASPCredit(std::string_view account, std::string* text, int32_t amount, bool checkOnly);
void ReportVASPQuotaError(std::string_view account, std::string_view text);
// 1 when count more messages stay within the record's limits and the credit
// covers them. Unless checkOnly, both are reserved in one go: counted and
// debited, or (refused) neither. 0 with the refusing text, reported once a day.
[[nodiscard]] int CheckVASPQuota(std::string_view account, std::string* text, uint32_t count, bool checkOnly,
                                 time_t now);
// Gives back a reservation of CheckVASPQuota: the count and the credit.
void ReturnVASPQuota(std::string_view account, uint32_t count, time_t now);

// ---- Outbound routes ---------------------------------------------------------------
// Counts messages sent on the route (with or without "VASP:") into
// VASPOUT/<route>/<year>.QTA; no limit. Nothing with skip set, or for a name
// that could leave VASPOUT/. Always 1.
int AddVASPOutQuota(std::string_view route, uint32_t count, bool skip, time_t now);
std::string VASPOutQuotaFileName(std::string_view route, int year);
