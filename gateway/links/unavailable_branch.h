// The branch of a link whose protocol cannot run here (its library or its
// code is missing): every connection attempt fails with the link's text, so
// the link reports, backs off and its backups take over. Link kinds without
// a working branch yet make it, or derive their own rules from it.
#pragma once

#include <string>

#include "gateway/links/link_thread.h"

class UnavailableBranch : public LinkBranch {
 public:
  explicit UnavailableBranch(std::string failure) : failure_(std::move(failure)) {}
  bool CheckReload(LinkThread& t) override { return ModemEntryChanged(t); }
  bool Connect(LinkThread& t, std::string& failureText) override;
  SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override;
  void EndOfPass(LinkThread& t) override { LinkSleep(t, 1000); }

 private:
  std::string failure_;
};
