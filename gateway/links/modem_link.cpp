// The GSM modem link kind.
#include "gateway/links/modem_link.h"

#include "gateway/links/unavailable_branch.h"

std::unique_ptr<LinkBranch> MakeModemBranch(LinkThread&) {
  return std::make_unique<UnavailableBranch>("Modem Failure -- GSM modem links are not available");
}
