// The centre's accounting callbacks: the operator's multimedia accounting
// service ([PAVO] MMSAccountingURL) pre-authorises a message and hears of
// every event, and gateway accounts sending through the centre are told to
// the text-message service ([TARSK] SMSAccountingURL). Used by the delivery
// engine, the intakes (web, mail, service providers) and the route workers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Request texts: the submission's HTTP request (its header block), empty
// when there is none; optional addresses and routes are empty when not given.

// 1 to accept the recipients, 0 refused with refusal set: a recipient of
// "/TYPE=DENY" refuses at once ("Unsupported recipient - <address>"), then
// MMSAccountingPreAuth decides over the list (entries without their
// "TO:", "CC:" or "BCC:" marker).
[[nodiscard]] int CheckMMSRecipients(std::string_view type, std::string_view sender,
                                     const std::vector<std::string>& recipients, uint32_t messageCount, uint32_t size,
                                     std::string_view vaspSender, std::string_view request, std::string& refusal);

// 1 to accept, 0 refused with refusal set. recipients: comma-joined, each
// with its "/TYPE=" suffix (empty for none). Without MMSAccountingURL every
// message passes but one for a "/TYPE=DENY" recipient; with it, a service
// that cannot be reached, or answers other than 2xx, refuses.
[[nodiscard]] int MMSAccountingPreAuth(std::string_view type, std::string_view sender, std::string_view recipients,
                                       uint32_t messageCount, uint32_t size, std::string_view vaspSender,
                                       std::string_view request, std::string& refusal);

// Tells the service of an event ("MMSSend", "MMSRetrieve", ...) for one
// recipient; the answer is not read and a failure changes nothing.
void MMSAccountingCallback(std::string_view type, std::string_view sender, std::string_view recipient,
                           std::string_view messageId, uint32_t size, std::string_view route,
                           std::string_view vaspSender, std::string_view request);

// The route workers' events, sent only with MMSAccountingEnableMMSOut on;
// a message id ending in "@" + this host's name loses that part.
void AccountingMMSOut(std::string_view sender, std::string_view recipient, std::string_view messageId, uint32_t size,
                      std::string_view route);
void AccountingMMSOutFailed(std::string_view sender, std::string_view recipient, std::string_view messageId,
                            uint32_t size, std::string_view route);

// The text-message family for a gateway account: 1 to accept, 0 refused
// with "Quota exceeded for account"; the event's answer is not read.
[[nodiscard]] int SMSAccountingPreAuth(std::string_view type, std::string_view account, std::string_view recipient,
                                       uint32_t messageCount, std::string& refusal);
void SMSAccountingCallback(std::string_view type, std::string_view account, std::string_view recipient,
                           std::string_view messageId);

// Tests: how long a multimedia accounting answer is awaited (20 s).
void SetMMSAccountingTimeoutForTests(int seconds);
