// The multimedia message kind of the web interface: text, uploaded files,
// files by URL or a ready binary MMS made into one message, stored in the
// centre's data directory and handed to the centre over loop-back HTTP, or
// announced by the gateway itself. Run by the frame's dispatch as a
// submission kind, and by the ring-tone and picture kinds for their
// multimedia outputs.
#pragma once

#include <string>
#include <string_view>

#include "gateway/web/mms_notification_request.h"
#include "shared/http/form_rows.h"

struct SubmitParameters;
struct WebRequestContext;

// X(member, "Name", maxChars, Rule): what a multimedia message is made of.
#define MMS_ROWS(X)                                                      \
  X(file, "MMSFile", 4095, Every)                                        \
  X(fileArray, "MMSFile[]", 4095, Every)                                 \
  X(imageFile, "MMSImageFile", 4095, Every)                              \
  X(text, "MMSText", 65535, Text)                                        \
  X(headers, "MMSHeaders", 16383, Text)                                  \
  X(subject, "MMSSUBJECT", 4095, Text)                                   \
  X(from, "MMSFROM", 4095, Text)                                         \
  X(deliveryReport, "MMSDeliveryReport", 4095, Given)                    \
  X(readReport, "MMSReadReport", 4095, Given)                            \
  X(priority, "MMSPriority", 4095, Text)                                 \
  X(messageClass, "MMSMessageClass", 4095, Text)                         \
  X(bcc, "MMSBCC", 4095, YesNo)                                          \
  X(wapPush, "MMSWAPPush", 4095, Given)                                  \
  X(wapPushOld, "MMWAPPush", 4095, Given)                                \
  X(smsPush, "MMSSMSPush", 1, Present)                                   \
  X(smsPushOld, "MMSMSPush", 1, Present)                                 \
  X(wapTemplate, "MMWAPTemplate", 249, Text)                             \
  X(templateArgs, "MMWAPTemplate-", 4095, Prefixed)                      \
  X(urlOnly, "MMWAPURLOnly", 4095, YesNo)                                \
  X(forwardLock, "MMSForwardLock", 4095, YesNo)                          \
  X(drmRestrict, "DRMRestrict", 4095, YesNo)                             \
  X(drmRestrictTextXML, "DRMRestrictTextXML", 4095, YesNo)               \
  X(drmPermissionPlay, "DRMPermissionPlay", 4095, YesNo)                 \
  X(drmPermissionDisplay, "DRMPermissionDisplay", 4095, YesNo)           \
  X(drmPermissionExecute, "DRMPermissionExecute", 4095, YesNo)           \
  X(drmPermissionPrint, "DRMPermissionPrint", 4095, YesNo)               \
  X(drmConstraintCount, "DRMConstraintCount", 4095, Text)                \
  X(drmConstraintStart, "DRMConstraintStart", 49, Text)                  \
  X(drmConstraintEnd, "DRMConstraintEnd", 49, Text)                      \
  X(drmConstraintInterval, "DRMConstraintInterval", 49, Text)
FORM_ROWS(MMSRequest, MMS_ROWS);

// "MMSText", "MMSImageFile", "MMSFile[]" or "MMSFile" given.
void MMSSubmission(WebRequestContext& context, SubmitParameters& parameters);

// The multimedia output of the ring-tone and picture kinds: data written
// under name (a plain file name) into the request's own folder, then a
// message of that one file, with text when not empty, the subject, and WAP
// push notification, submitted as above.
void SubmitMediaAsMMS(WebRequestContext& context, SubmitParameters& parameters, std::string_view subject,
                      const std::string& name, std::string_view data, std::string_view text);

// Whether the centre's service runs: Pavodll's IsPavoServiceActive, bound by
// name; a missing library or entry counts as not running.
bool PavoServiceActive();

// What the direct route hands to the notification kind for a message it
// stored at url: the URL, the subject and the sender (99 characters each).
MMSNotificationRequest DirectAnnouncement(const MMSRequest& request, std::string_view url);

// Tests: the centre taken as running (1) or not (0) without the library; -1
// asks the library again.
void SetPavoServiceActiveForTests(int active);
