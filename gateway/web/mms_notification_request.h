// The multimedia notification kind of the web interface: a message lying at
// a URL announced to the recipients by an m-notification-ind in a WAP push
// (datagram, push proxy queue or binary short messages). Run by the frame's
// dispatch as a submission kind, and by the multimedia submission for the
// messages it stores itself.
#pragma once

#include "platform/file_publish.h"

struct SubmitParameters;
struct WebRequestContext;

// "MMSURL" or "MMSNotificationHeaders" present and not empty.
void MMSNotificationSubmission(WebRequestContext& context, SubmitParameters& parameters);

// The same for a message the multimedia submission stored itself, its
// request rewritten: the reply waits until the stored file is durable too.
void AnnounceStoredMMS(WebRequestContext& context, SubmitParameters& parameters, FlushTicket stored);

// Tests: the limit of the fetch of the URL (120 seconds otherwise; 0 restores it).
void SetMMSNotificationFetchSecondsForTests(int seconds);
