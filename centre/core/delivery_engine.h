// The centre's delivery engine: every multimedia message and every report
// that must travel back to a sender passes DeliverMMSMessage once. It sorts
// the recipient entries into kinds, settles the route, reserves what the
// call will charge, stores the message with its status record and notifies
// each phone; "~MMSIN" messages go to the gateway's inbound multimedia
// folder. Called by the centre's web, MM7 and mail handlers and its store
// maintenance (and by tests through a driver program).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// 1 when the message was handled: every file the call wrote is durable by
// then, so the caller may answer at once. 0 when the PDU or the recipients
// were refused (errorText, when given, says which recipient), a quota
// refused the call (errorText holds its text), or the stored message, its
// status record or the inbound header file could not be written.
// recipients: the entries, of which the first recipientCount count; the
// engine may rewrite them. extraParameters: "MMWAPURLOnly=", "MMWAPTemplate-"
// items and lines for the text-message requests the engine writes.
[[nodiscard]] int DeliverMMSMessage(std::vector<std::string>& recipients, int32_t recipientCount,
                                    std::string_view submitter, std::string_view sender,
                                    std::string_view senderDisplayName, std::string_view clientAddress,
                                    std::string_view submitterDescription, uint32_t messageNumber,
                                    std::string_view messagePath, std::string_view messageId, uint32_t unused,
                                    int fromEMail, const uint8_t* pdu, size_t pduSize,
                                    std::span<const std::string> extraParameters, std::string* errorText,
                                    std::string_view smsSender, std::string_view requestBuffer);

// WAPPushToExternalUsers and SMSPushToExternalUsers as the engine last read
// them (at most once a minute).
bool WAPPushToExternalUsers();
bool SMSPushToExternalUsers();

// Tests: the "~MMSIN" route's wait for the receive callback's program (300 s).
void SetInboundCallbackWaitForTests(unsigned seconds);
