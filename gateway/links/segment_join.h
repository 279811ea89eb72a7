// Joining the segment files of one long message into one submission, for
// links that send long messages whole (the SMPP link in WDP adaptation
// mode): every segment of the group is taken and held while the joined
// message goes out, and its outcome then settles them all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/links/link_thread.h"

enum class JoinResult { NotJoined, Joined, Incomplete };

// The held files of the other segments of a joined message.
using HeldSegments = std::vector<std::unique_ptr<ClaimedMessage>>;

// m is the opened segment file ("SAR-<group>-<ref>-<total>-<seq>.<ext>").
// Joined: every other segment is taken into siblings, the whole text is in
// joined, and m's record holds the UDH without concatenation elements, the
// text as far as it fits (for the logs) and the Binary flag of the joined
// message. Incomplete: a segment is missing or held elsewhere; nothing stays
// taken (a sibling that does not load waits too). NotJoined: the name is no
// segment name, announces more than 255 segments, or a sibling differs in
// SubmitUser, Sender or PhoneNumber (sent one by one).
JoinResult JoinSegments(ClaimedMessage& m, HeldSegments& siblings, std::string& joined);

// After the joined message was sent: each sibling is recorded as sent with
// the sender used and the SMSC's id, and counted in the pass.
void RecordSiblingsSent(LinkThread& t, const OutcomeRules& rules, HeldSegments& siblings,
                        std::string_view senderUsed, std::string_view smscId);

// After the opened file's failure was recorded with outcome: on a retry the
// siblings wait unchanged (only the opened file records the failure); on a
// final failure they go with it, each leaving its ".ERR" copy, since no
// later pass could ever join them again without their first part.
void SettleSiblings(HeldSegments siblings, Outcome outcome);

// Walks the information elements of a UDH given in hex (length octet first),
// bounded by its length octet, by maxLength and by the octets really there:
// visit gets each element from its identifier on, cut where the header ends.
void ForEachUdhElement(std::string_view udhHex, size_t maxLength,
                       const std::function<void(std::span<const uint8_t> element)>& visit);
// The application ports of a UDH (element 5): the destination from a length
// of 2, the originator from 4; the header read up to 99 octets.
struct UdhPorts {
  std::optional<uint16_t> destination;
  std::optional<uint16_t> originator;
};
UdhPorts FindUdhPorts(std::string_view udhHex);
// The UDH (hex) without its concatenation elements; "" when nothing remains.
std::string RemoveConcatElements(std::string_view udhHex);
