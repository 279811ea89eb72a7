// The pages of WAP push and SMS push recipients: the message rendered once,
// beside the stored message, as a WML page (N.WML, or the extension of the
// call's custom template) and an XHTML page (N.HTM) whose links name the
// part files under "/" + N + "/". Used by the delivery engine; the push
// links (push_delivery) point at these pages.
#pragma once

#include <string_view>

#include "centre/core/delivery_call.h"

// The built-in templates (mmwap-template.wml and mmwap-template.htm).
extern const std::string_view kMMWapTemplateWML;
extern const std::string_view kMMWapTemplateHTM;

// A custom template name that may serve: a plain file name of the store
// folder (no "/", "\", "..", control characters) with an extension that names
// none of the message's own files (.INI, .MMS, .HDR, .HTM).
bool UsableWebTemplateName(std::string_view name);

// Writes N.HDR with its parts and the two pages (published whole, their
// flush noted in work). Nothing more is done when the header file cannot
// be written.
void WritePushPages(const DeliveryCall& call, CallWork& work);
