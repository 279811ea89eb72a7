// A submission kind of the web interface: run by the frame's dispatch after
// ReadSubmitParameters accepted the request. A kind answers only when it
// refuses (or shows a page of its own); otherwise the frame sends the
// submission reply listing the context's submit-info entries.
#pragma once

struct SubmitParameters;
struct WebRequestContext;

using SubmissionKind = void (*)(WebRequestContext& context, SubmitParameters& parameters);
