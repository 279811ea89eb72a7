// The settings generators of the web interface: from request parameters the
// gateway writes the settings document itself (browser settings, SyncML
// settings, wireless village settings, OMA client provisioning) and pushes it
// through the settings frame (ota_settings_push.h). Run by the frame's
// dispatch as submission kinds.
#pragma once

struct SubmitParameters;
struct WebRequestContext;

// "OTA_BEARER", "OTA_NAME", "OTA_URL" or "OTA_MMSURL" present.
void OTABrowserSettingsSubmission(WebRequestContext& context, SubmitParameters& parameters);
// "OTASYNCML_NAME" or "OTASYNCML_HOSTADDR" present.
void OTASyncMLSettingsSubmission(WebRequestContext& context, SubmitParameters& parameters);
// "OTAIMPS_NAME" or "OTAIMPS_HOSTADDR" present.
void OTAIMPSSettingsSubmission(WebRequestContext& context, SubmitParameters& parameters);
// "OTAOMA_BOOTSTRAP_NAME", "OTAOMA_NAPDEF_NAME" or "OTAOMA_PXLOGICAL_NAME" present.
void OTAOMASettingsSubmission(WebRequestContext& context, SubmitParameters& parameters);
