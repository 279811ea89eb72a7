// The read loop's batch of held answers (see answer_batch.h).
#include "smpp/answer_batch.h"

#include "smpp/pdu.h"
#include "smpp/submit_window.h"

namespace corvale {

void AnswerBatch::Add(int socket, SMPPSession session, uint32_t responseId, uint32_t status, uint32_t sequence,
                      std::string messageId, uint32_t failStatus, bool pauseOnRefusal) {
  if (status != ESME_ROK && pauseOnRefusal) pause_ = true;
  answers_.push_back(HeldAnswer{socket, session, responseId, status, sequence, failStatus, std::move(messageId)});
}

void AnswerBatch::Hold(uint64_t connection) {
  if (answers_.empty()) return;
  // A refused message may have stored parts too: the flush settles them either way.
  const int socket = answers_.front().socket;
  // While the link submits, the SMSC waits for none of these answers: their
  // flush may wait for the batches that follow, to share one sync.
  HoldForFlush(socket, std::move(answers_), pause_, SubmitsOutstanding(socket), connection);
  answers_.clear();
  pause_ = false;
}

}  // namespace corvale
