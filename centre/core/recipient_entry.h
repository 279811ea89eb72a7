// A recipient entry of the delivery engine: an optional field marker
// ("TO: ", "CC: ", "BCC: ", "D-TO: ", "D-CC: "), the address, and its kind
// suffix from "/TYPE=" on. Used by the engine's classification, the stored
// message's To and Cc and the phone and push notifications.
#pragma once

#include <string>
#include <string_view>

#include "shared/queue/phone_number.h"  // WithoutTypeSuffix

enum class EntryMarker : uint8_t { kNone, kTo, kCc, kBcc, kDisplayTo, kDisplayCc };

struct RecipientEntry {
  EntryMarker marker = EntryMarker::kNone;
  std::string_view markerText;  // the marker as written, blanks after it included
  std::string_view address;     // without marker and suffix
  std::string_view suffix;      // from "/TYPE=" on; empty when none
  std::string_view kind;        // the suffix after "/TYPE="

  bool displayOnly() const { return marker == EntryMarker::kDisplayTo || marker == EntryMarker::kDisplayCc; }
  // The address with its suffix (the entry without its marker).
  std::string_view addressWithSuffix() const {
    return {address.data(), address.size() + suffix.size()};
  }
};

// The entry's parts (markers and "/TYPE=" compared without regard to case);
// views into entry.
RecipientEntry ParseRecipientEntry(std::string_view entry);

// The entry with its tail from "/TYPE=" on replaced by suffix (appended when
// it has none); the marker stays.
std::string WithTypeSuffix(std::string_view entry, std::string_view suffix);
