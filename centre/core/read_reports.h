// Read reports of a delivery call pushed to the phones among its
// recipients: the m-read-orig-ind itself for a phone of MMS 1.1 or later;
// for a 1.0 phone a small stored message "Read: " + the subject, announced
// by an m-notification-ind. Used by the delivery engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "centre/core/delivery_call.h"
#include "centre/core/delivery_report_push.h"

// The pushed read report for one phone: to and from as the PDU carries them.
std::vector<uint8_t> ReadOriginatorIndication(const DeliveryCall& call, uint8_t version, std::string_view to,
                                              std::string_view from);

// Drafts each "/TYPE=PLMN" entry's push, writing a 1.0 phone's substitute
// message with its status file first (a phone whose substitute cannot be
// written is skipped). Returns how the pushes are accounted.
ReportAccounting DraftReadReports(const DeliveryCall& call, CallWork& work);
