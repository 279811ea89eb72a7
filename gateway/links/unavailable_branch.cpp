// A link that can never connect.
#include "gateway/links/unavailable_branch.h"

// Every attempt fails with the fixed text, so the link reports it and backs off.
bool UnavailableBranch::Connect(LinkThread&, std::string& failureText) {
  failureText = failure_;
  return false;
}

SendDisposition UnavailableBranch::Send(LinkThread&, std::unique_ptr<ClaimedMessage>&, SendResult& result) {
  // A message that still reaches Send is finished as a failure, with the same text.
  result.status = -1;
  result.errorText = failure_;
  return SendDisposition::Completed;
}
