// The multimedia notification kind of the web interface: a message lying at
// a URL announced to the recipients by an m-notification-ind in a WAP push
// (datagram, push proxy queue or binary short messages). Run by the frame's
// dispatch as a submission kind, and by the multimedia submission for the
// messages it stores itself.
#pragma once

struct SubmitParameters;
struct WebRequestContext;

// "MMSURL" or "MMSNotificationHeaders" present and not empty.
void MMSNotificationSubmission(WebRequestContext& context, SubmitParameters& parameters);

// Tests: the limit of the fetch of the URL (120 seconds otherwise; 0 restores it).
void SetMMSNotificationFetchSecondsForTests(int seconds);
