// Over-the-air settings pushes of the web interface: the document kinds a
// settings push may carry (known by their root element), the XML settings
// request that takes a whole document (posted or stored in the "OTA" folder),
// and the frame every settings generator shares: the document as a private
// temporary file read back, compiled, answered as XML on request, or wrapped
// in its push PDU (optionally secured by a PIN or IMSI MAC) and handed to the
// push roads (wap_push_routes.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct SubmitParameters;
struct WebRequestContext;

enum class OTADocument : uint8_t { Browser, SyncSettings, WV, SI, SL, CO, OMA, DRM, ROAP, EMN, SyncML, PoC };

// The first root element of the document in the order browser settings,
// SyncSettings, wireless village, SI, SL, CO, provisioning, DRM rights, ROAP
// trigger, e-mail notification, SyncML message, push-to-talk; nothing when
// none is there.
std::optional<OTADocument> FindOTARoot(std::string_view text);

// Any of "OTA", "OTASyncML", "OTAOMA", "OMAOTA", "OTAXMLSettings" or
// "OTABookmark" present: the posted or stored document pushed as it is.
void OTASettingsSubmission(WebRequestContext& context, SubmitParameters& parameters);

// What a settings generator wrote and how it goes.
struct OTAGeneratedJob {
  std::string document;               // lines ended by CR LF
  OTADocument kind = OTADocument::Browser;
  const char* logKind = "WAPOTA";
  std::string_view invalidFormatTitle = "Invalid Format for OTA File";
  bool secured = false;               // "OTAPIN" keys a MAC (provisioning, SyncSettings, wireless village)
};

// The generator frame: answers the document ("OTA_SUBMIT_VIEWXML"), a
// refusal page, or leaves the submission reply to the frame once every queue
// file is durable.
void PushGeneratedSettings(WebRequestContext& context, SubmitParameters& parameters, const OTAGeneratedJob& job);
