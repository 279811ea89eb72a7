// Placeholder until the submission parameters are read: every submission is
// refused as not implemented, so that no request leaves half-read.
#include "gateway/web/submit_parameters.h"

#include "gateway/web/web_request.h"

bool ReadSubmitParameters(WebRequestContext& context, SubmitParameters&) {
  context.SendLine("HTTP/1.0 501 Not Implemented");
  context.SendLine("Content-type: text/plain");
  context.SendLine("");
  context.SendLine("Not Implemented: text or binary short message");
  return false;
}

void QueueSMSSubmission(WebRequestContext& context, SubmitParameters&) {
  context.SendLine("HTTP/1.0 501 Not Implemented");
  context.SendLine("Content-type: text/plain");
  context.SendLine("");
  context.SendLine("Not Implemented: text or binary short message");
}
