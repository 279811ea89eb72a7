// Decoding of the PDUs a GSM modem hands over (3GPP TS 27.005 PDU mode: the
// service centre address, then an SMS-DELIVER or SMS-STATUS-REPORT TPDU):
// a message becomes an inbound message, a status report a receipt for a
// message the link sent. Used by the modem reception and by the reply
// reader for +CMT/+CDS indications.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Decodes pduHex and hands the result to the inbound sink. 1 when an
// SMS-DELIVER was decoded (lastReceiveTime, when given, is then set to now).
// taken, when given, says whether the modem may forget the message: the sink
// took it, or it was written raw to the inbound log (a PDU that ends early),
// or it was dropped on purpose (a temporary report, an unknown type); false
// only when the sink could not store it.
int DecodeModemPDU(std::string_view linkName, std::string_view ownNumber, std::string_view pduHex,
                   time_t* lastReceiveTime, bool* taken = nullptr);

// The message a status report is about, from the message-id store: first by
// the time-stamp key, then by "%02X-<last 8 of recipient>". 1 when found.
int FindModemMessageId(std::string_view linkName, std::string_view timeStamp, unsigned reference,
                       std::string& localId, std::string& routeToLocalUser, std::string& sender,
                       std::string& recipient);

// The link's AlphaSenderAddressBug setting.
bool HasAlphaSenderAddressBug(std::string_view linkName);
