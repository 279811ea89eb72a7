// The delivery engine's service-provider recipients ("/TYPE=VASP:"): their
// units reserved with the call's, the hand-off to the route workers' queue,
// and the charges once the entries are durable. Used by DeliverMMSMessage.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "centre/core/delivery_call.h"
#include "shared/accounts/submission_files.h"

class ProviderDelivery {
 public:
  explicit ProviderDelivery(const DeliveryCall& call);
  // A call that did not reach Account takes its entries back and gives
  // its units back.
  ~ProviderDelivery();
  ProviderDelivery(const ProviderDelivery&) = delete;
  ProviderDelivery& operator=(const ProviderDelivery&) = delete;

  // One unit a recipient from the submitter (whatever way the message came);
  // false with the quota's text, nothing held.
  [[nodiscard]] bool Reserve(size_t recipients, std::string& refusalText);
  // Writes the queue entries and notes their flush in work. Recipients whose
  // entry could not be written are traced, not charged, and their units go
  // back; false when the call had such recipients and none was handed over.
  [[nodiscard]] bool HandOff(const DeliveryCall& call, size_t count, CallWork& work);
  // Once the entries are durable: each handed-over recipient charged, the
  // units not spent given back.
  void Account(const DeliveryCall& call);

 private:
  void Withdraw();

  struct Charge {
    std::string address, routes;
  };
  SubmissionFiles units_;
  size_t reserved_ = 0;
  std::vector<std::string> entries_;
  std::vector<Charge> charges_;
};
