// DRM packaging of a media file for a multimedia message: forward-lock (the
// media alone in a DRM message) or combined delivery (a rights object in
// front of it). Used by the multimedia submission of the web interface for
// each of its file parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct DRMOptions {
  bool MMSForwardLock = false;
  bool DRMRestrict = false;  // the fields below count only with this
  bool DRMRestrictTextXML = false;
  bool DRMPermissionPlay = false;
  bool DRMPermissionDisplay = false;
  bool DRMPermissionExecute = false;
  bool DRMPermissionPrint = false;
  uint32_t DRMConstraintCount = 0;
  std::string DRMConstraintStart;     // "%04d-%02d-%02dT%02d:%02d:%02d", empty: none
  std::string DRMConstraintEnd;
  std::string DRMConstraintInterval;  // "P30D", empty: none
};

// The rights object as one line of XML for the media's Content-ID
// ("name@XXXXXXXX"), XML-escaped where it goes into the text.
std::string DRMRightsObject(const DRMOptions& options, std::string_view contentId);

// Writes path + ".dm" and returns true; the media file stays (the caller
// deletes it). False, with nothing left behind, for text and SMIL media, a
// file that cannot be read, a name holding a control character, or a ".dm"
// that cannot be written.
[[nodiscard]] bool CreateDRMMessageFile(const std::string& path, const DRMOptions& options);

// A date as the request gives it ("2009/8/31 10:00") in the form above; empty
// when the value does not begin with a digit or year, month or day is 0.
std::string NormalisedDRMDate(std::string_view value);
// An interval as the request gives it ("30", "p7d") as a "P" duration.
std::string NormalisedDRMInterval(std::string_view value);
