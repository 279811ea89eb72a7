// Phones and push recipients of one delivery call: the stored message with
// its status record, each phone's m-notification-ind in its MMS version by
// the push proxy queue, an IP notification or binary text messages through
// the gateway, with the links they carry. Notifications are drafted here and published by
// PublishNotices once the status file holds the call's lines. Used by the
// delivery engine.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "centre/core/delivery_call.h"
#include "shared/queue/push_queue_entry.h"

// "http://" + host, ":" + the centre's web port unless 80; without a fixed
// web port, WebPortDynamic, else "https://" and the SSL port.
std::string MessageLinkBase(std::string_view hostName);
// Every character that is not a letter or digit as "%" and two lower-case
// hexadecimal digits.
std::string EscapedLinkAddress(std::string_view address);
// The path of a phone's link (after the host and port, without "/"): the
// message path + ".MMS?id=" + the escaped address; with compact on and a
// message of this century, the compact form + "?" + the address with "+"
// as "I".
std::string NotificationLinkPath(std::string_view messagePath, std::string_view address, bool compact);

// A phone's MMS version (0x90 to 0x93): the one its user record holds,
// else [PAVO] DefaultMMSVersion.
uint8_t RecipientMMSVersion(const DeliveryCall& call, std::string_view address);

// Whether the call's addresses go in local-number form.
bool LocalNumbersApply(const DeliveryCall& call);

// The gateway queue folder of the call's requests (its own for a "VASP:"
// submitter with SeparateUserQueues); count picks the bucket.
std::string GatewayQueueDirectory(const DeliveryCall& call, uint32_t count);
// The lines of one recipient's requests to the gateway.
GatewayRequestLines CallRequestLines(const DeliveryCall& call, std::string_view phoneNumber, bool senderFirst);
// Drafts a push (hexadecimal text) to one recipient by the first route open
// to it: the push proxy queue (when [WAPPPG] URL is set, with the entry
// makeProxyEntry() gives, made only then: its data is the push once more),
// an IP notification, else binary messages through the gateway in the queue
// folder queueCount picks. notice.route says which; a draft that could not
// be written leaves it empty.
void DraftPushRoute(const DeliveryCall& call, DraftedNotice& notice,
                    const std::function<PPGQueueEntry()>& makeProxyEntry, const std::string& push, uint8_t reference,
                    uint32_t queueCount, bool senderFirst);

// Stores N.MMS (a taken name or a write that fails fails the call), writes
// the status record, and drafts each phone recipient's notification with its
// status lines.
void StoreAndNotifyPhones(DeliveryCall& call, CallWork& work);

// Publishes every drafted notification; a recipient whose file cannot be
// placed is skipped. Returns how many were published.
size_t PublishNotices(CallWork& work);
// Once they are durable: each published notification logged, counted and charged.
void AccountNotices(DeliveryCall& call, CallWork& work);
// When they could not be made durable: every published file taken back.
void WithdrawNotices(CallWork& work);
