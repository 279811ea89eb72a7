// One web request from its arrival to its answer: the SSL redirects, the
// address restrictions, the login, then the handler of its path or, for a
// submission, of its kind, with the uploads of a multipart form. The web
// listeners serve every connection through these route tables.
#pragma once

#include <span>
#include <string_view>

#include "gateway/web/submission_kinds.h"
#include "shared/http/http_server.h"

// The dispatch table of a plain (tls false) or SSL listener.
std::span<const HttpRoute> WebRoutes(bool tls);

// A kind of submission, chosen by the request's parameters in the table's
// order: a row whose parameters are all empty takes what is left. kind null:
// not built yet, answered "501 Not Implemented" naming the kind.
enum class KindTest { kNonEmpty, kPresent };
struct SubmissionKindRow {
  std::string_view parameters[6];
  KindTest test;
  std::string_view name;
  SubmissionKind kind;
};
std::span<const SubmissionKindRow> SubmissionKindTable();
// The first row that takes the request's parameters (the last row takes any).
const SubmissionKindRow& ChooseSubmissionKind(const HttpServerRequest& request);
