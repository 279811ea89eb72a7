// The multimedia message kind of the web interface: text, uploaded files,
// files by URL or a ready binary MMS made into one message, stored in the
// centre's data directory and handed to the centre over loop-back HTTP, or
// announced by the gateway itself. Run by the frame's dispatch as a
// submission kind, and by the ring-tone and picture kinds for their
// multimedia outputs.
#pragma once

#include <string>
#include <string_view>

class HttpServerRequest;
struct SubmitParameters;
struct WebRequestContext;

// "MMSText", "MMSImageFile", "MMSFile[]" or "MMSFile" given.
void MMSSubmission(WebRequestContext& context, SubmitParameters& parameters);

// The multimedia output of the ring-tone and picture kinds: data written
// under name (a plain file name) into the request's own folder, then the
// request rewritten into a submission of that one file, with text when not
// empty, the subject, and WAP push notification, and submitted as above.
void SubmitMediaAsMMS(WebRequestContext& context, SubmitParameters& parameters, std::string_view subject,
                      const std::string& name, std::string_view data, std::string_view text);

// Whether the centre's service runs: Pavodll's IsPavoServiceActive, bound by
// name; a missing library or entry counts as not running.
bool PavoServiceActive();

// The request the direct route hands to the notification kind: "GET http://"
// (https over TLS), the Host header cut to the characters of a host name, and
// the parameters of the stored message's announcement, URL-encoded.
std::string DirectRouteRequest(const WebRequestContext& context, const SubmitParameters& parameters,
                               std::string_view url);

// Tests: the centre taken as running (1) or not (0) without the library; -1
// asks the library again.
void SetPavoServiceActiveForTests(int active);
