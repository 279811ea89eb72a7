// The WAP push kinds of the web interface: the advanced push (any content,
// compiled or as given), the URL push (a service indication or loading) and
// the browser bookmark. Each builds its push PDU and hands it to the push
// roads (wap_push_routes.h). Run by the frame's dispatch as submission kinds.
#pragma once

struct SubmitParameters;
struct WebRequestContext;

// "WAPPUSHADV_CONTENT_TYPE" present and not empty.
void WAPPushAdvancedSubmission(WebRequestContext& context, SubmitParameters& parameters);
// "WAPURL" present and not empty.
void WAPURLPushSubmission(WebRequestContext& context, SubmitParameters& parameters);
// "WAPBookmark" present and not empty.
void WAPBookmarkSubmission(WebRequestContext& context, SubmitParameters& parameters);
