// Delivery and read reports pushed to the phones of a delivery call: the
// m-delivery-ind of a delivery report, drafted per phone entry by the routes
// of a notification, and the bookkeeping both report kinds share once their
// pushes are durable. Used by the delivery engine and the read reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "centre/core/delivery_call.h"

// How a call's report pushes are logged and charged.
struct ReportAccounting {
  const char* logEvent = "";     // "MMSIN-DeliveryReport", "MMSIN-ReadReport"
  const char* chargeEvent = "";  // "MMSDeliveryReport", "MMSReadReport"
  std::string reference;         // the reported message
};

// An address as a report's field carries it: "/TYPE=PLMN" added to a number
// (not to a mail address, an address with a type, or nothing).
std::string PhoneAddressText(std::string_view address);

// The reported id as accounting knows it: cut at "@" when the host after it
// is this centre's (without regard to case).
std::string ReportReference(std::string_view messageId);

// The m-delivery-ind of the call's report for a phone of that version.
std::vector<uint8_t> DeliveryIndication(const DeliveryCall& call, uint8_t version);

// Drafts the m-delivery-ind for every phone entry that is not display-only;
// other entries get none. Returns how the pushes are accounted.
ReportAccounting DraftDeliveryReportPushes(const DeliveryCall& call, CallWork& work);

// Drafts one phone's report push (hexadecimal text) by the routes of a
// notification; false when no entry could be drafted. messageId goes into
// an IP notification's MessageID line (none when empty).
bool DraftReportPush(const DeliveryCall& call, CallWork& work, DraftedNotice notice, std::span<const uint8_t> pdu,
                     const std::string& push, uint8_t reference, uint32_t queueCount, std::string_view messageId);

// Once the pushes are durable: each logged, counted and charged.
void AccountReportNotices(const DeliveryCall& call, const CallWork& work, const ReportAccounting& accounting);
