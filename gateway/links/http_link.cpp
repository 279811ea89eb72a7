// The HTTP SMSC link kind.
#include "gateway/links/http_link.h"

#include "gateway/links/unavailable_branch.h"

std::unique_ptr<LinkBranch> MakeHttpBranch(LinkThread&) {
  return std::make_unique<UnavailableBranch>("HTTP Failure -- HTTP SMSC links are not available");
}
