// The multimedia notification kind of the web interface: a message lying at
// a URL announced to the recipients by an m-notification-ind in a WAP push
// (datagram, push proxy queue or binary short messages). Run by the frame's
// dispatch as a submission kind, and by the multimedia submission for the
// messages it stores itself.
#pragma once

#include <string>

#include "platform/file_publish.h"
#include "shared/http/form_rows.h"

struct SubmitParameters;
struct WebRequestContext;

// X(member, "Name", maxChars, Rule): what a notification announces.
#define MMS_NOTIFICATION_ROWS(X)                                  \
  X(url, "MMSURL", 1023, Text)                                    \
  X(headers, "MMSNotificationHeaders", 4095, Given)               \
  X(validate, "MMSURLValidate", 4095, Given)                      \
  X(from, "MMSFROM", 4095, Text)                                  \
  X(subject, "MMSSUBJECT", 4095, Text)
FORM_ROWS(MMSNotificationRequest, MMS_NOTIFICATION_ROWS);

// "MMSURL" or "MMSNotificationHeaders" present and not empty.
void MMSNotificationSubmission(WebRequestContext& context, SubmitParameters& parameters);

// The same for a message the multimedia submission stored itself: the
// reply waits until the stored file is durable too.
void AnnounceStoredMMS(WebRequestContext& context, SubmitParameters& parameters, const MMSNotificationRequest& request,
                       FlushTicket stored);

// Tests: the limit of the fetch of the URL (120 seconds otherwise; 0 restores it).
void SetMMSNotificationFetchSecondsForTests(int seconds);
