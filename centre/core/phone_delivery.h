// Phones and push recipients of one delivery call: the stored message with
// its status record, each phone's m-notification-ind in its MMS version by
// the push proxy queue, an IP notification or binary text messages through
// the gateway, with the links they carry. Notifications are drafted here and published by
// PublishNotices once the status file holds the call's lines. Used by the
// delivery engine.
#pragma once

#include <string>
#include <string_view>

#include "centre/core/delivery_call.h"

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

// Whether the call's addresses go in local-number form.
bool LocalNumbersApply(const DeliveryCall& call);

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
