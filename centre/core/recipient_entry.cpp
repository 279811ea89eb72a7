// Recipient entries of the delivery engine (see recipient_entry.h).
#include "centre/core/recipient_entry.h"

#include "shared/text/text_util.h"

namespace {

// ParseRecipientEntry skips this text's length to reach the kind, so a non-empty suffix is taken
// to begin with these six characters.
constexpr std::string_view kTypeSuffix = "/TYPE=";

struct MarkerRow {
  std::string_view text;
  EntryMarker marker;
};
// "D-" first: "D-TO: " is no "TO: ".
constexpr MarkerRow kMarkers[] = {{"D-TO: ", EntryMarker::kDisplayTo},
                                  {"D-CC: ", EntryMarker::kDisplayCc},
                                  {"BCC: ", EntryMarker::kBcc},
                                  {"TO: ", EntryMarker::kTo},
                                  {"CC: ", EntryMarker::kCc}};

}  // namespace

// Markers are matched without regard to case, and any blanks after a marker join markerText. For
// example, "cc:  123/TYPE=PLMN" gives kCc, markerText "cc:  ", address "123", suffix "/TYPE=PLMN"
// and kind "PLMN". With no marker, start stays 0 and the marker is kNone.
RecipientEntry ParseRecipientEntry(std::string_view entry) {
  RecipientEntry e;
  size_t start = 0;
  for (const MarkerRow& row : kMarkers) {
    if (TextStartsWithNoCase(entry, row.text)) {
      e.marker = row.marker;
      start = row.text.size();
      while (start < entry.size() && entry[start] == ' ') ++start;
      break;
    }
  }
  e.markerText = entry.substr(0, start);
  const std::string_view rest = entry.substr(start);
  e.address = WithoutTypeSuffix(rest);
  // The suffix is whatever in rest follows the address, so the address is a prefix of rest.
  e.suffix = rest.substr(e.address.size());
  if (!e.suffix.empty()) e.kind = e.suffix.substr(kTypeSuffix.size());
  return e;
}

std::string WithTypeSuffix(std::string_view entry, std::string_view suffix) {
  const RecipientEntry e = ParseRecipientEntry(entry);
  // The marker and address keep their written form and the old suffix is dropped, so "TO:
  // 123/TYPE=WAPP" with "/TYPE=PLMN" becomes "TO: 123/TYPE=PLMN".
  std::string out(entry.substr(0, e.markerText.size() + e.address.size()));
  out += suffix;
  return out;
}
