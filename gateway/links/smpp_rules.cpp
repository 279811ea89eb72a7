// Final-failure rule and reject list of the SMPP link.
#include "gateway/links/smpp_rules.h"

#include "gateway/links/reject_list.h"
#include "gateway/links/smpp_settings.h"

namespace {

// The pauses the SMSC asks for; "All" in the reject list never covers them.
constexpr int kKeptFromAll[] = {kSmppMessageQueueFull, kSmppThrottled};
constexpr RejectListForm kSmppList{CodeForm::Hexadecimal, kKeptFromAll};

}  // namespace

bool SMPPCodeInList(std::string_view list, int code) { return CodeInRejectList(list, code, kSmppList); }

int IsSMPPRejectErrorCode(int code) { return SMPPCodeInList(smpp_link::SMPPRejectErrorCodes(), code) ? 1 : 0; }

bool IsSmppFinalFailure(const FailedAttempt& a) {
  // Checked before the pause exception below, so a listed code or a message past RetryMaxAge ends
  // even while the SMSC is throttling.
  if (IsSMPPRejectErrorCode(a.code) || a.PastRetryMaxAge()) return true;
  // A pause ends a message only by age, never by retry count.
  if (a.code == kSmppThrottled || a.code == kSmppMessageQueueFull) return false;
  return a.PastRetryLimit() || a.code == kSmppInvalidSource || a.code == kSmppInvalidDestination ||
         a.code == kSmppReceiverRejected;
}
