// The read loop of Corvale, WaitForResponseSMPP: reads PDUs with the reader
// while a caller waits for its response, matches that response, completes
// windowed submits, and hands every other PDU to the dispatch table of the
// session's mode. The tables live with their modes: the client's in
// client_session.cpp, the server's and the bind wait's in server_side.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "smpp/answer_batch.h"
#include "smpp/corvale.h"
#include "smpp/pdu.h"
#include "smpp/pdu_reader.h"

namespace corvale {

// The request whose response is awaited: its command_id and sequence_number.
struct Awaited {
  uint32_t commandId = 0;
  uint32_t sequence = 0;
};

// What becomes of the socket's held answers whose flush is done (in the
// order they were held): kept to ride with the next PDU sent (kept ones go
// alone once due), sent now, or sent once every held one is done.
enum class HeldAnswers { Keep, Send, AwaitAndSend };
void SendHeldAnswers(int socket, SMPPSession session, HeldAnswers what);

// One PDU for a mode's handler, with the session it came on.
struct Received {
  int socket;
  SMPPSession session;
  const char* section;  // the client's link section, or null
  const char* account;  // the server session's account, or null
  PduHeader header;
  std::span<const uint8_t> pdu;
  AnswerBatch* answers;  // where a message's answer waits for its flush
};

// What a handler made of a PDU, for the loop.
enum class Handled {
  Done,     // answered or dropped; the wait goes on
  Counted,  // as Done, and counts towards the PDUs a poll handles (deliveries)
  EndWait,  // the wait ends with 0 (unbind)
  Take,     // the wait ends with 1, the PDU in the buffer (bind-wait's bind)
};

using Handler = Handled (*)(const Received& r);

struct DispatchRow {
  uint32_t commandId;
  Handler handler;
};

// A session mode: its rows (one per command it takes), and what it does
// with every PDU that is not the awaited response (the server's activity
// callback). A command without a row is refused: a response is dropped as
// "Invalid Packet", a request gets generic_nack ESME_RINVCMDID.
struct SessionMode {
  const char* name;
  std::span<const DispatchRow> rows;
  void (*everyPdu)(int socket) = nullptr;
};

// Handlers every mode lists.
Handled AnswerEnquireLink(const Received& r);
Handled AnswerUnbind(const Received& r);
// generic_nack with status to the request r.
void Refuse(const Received& r, uint32_t status);

// Reads and handles PDUs for up to `seconds` (0: only what is already
// waiting, at most 4 counted PDUs). Messages that arrive together (every PDU
// already received) are handed to their callbacks one after the other and
// answered together after one flush wait, which the loop does not wait for:
// it reads and handles what follows meanwhile (SMPP lets answers go in any
// order). A wait of `seconds` sends every held answer before it ends, and so
// does an unbind or the end of the connection; a poll, or the awaited
// response, leaves the answers still waiting to a later call on the socket.
// 1 when the awaited response (or a handler's Take) is in `buffer`; 0 otherwise. Only the awaited request's
// response command with its sequence number answers it; a generic_nack with
// its number, or with 0, fails it. socketError, when given, is set to 1 on a
// socket failure. A poll keeps the answers that are ready for the PDU sent
// next (SendData) when its caller sends a request next (requestFollows) or
// windowed submissions are outstanding on the socket; otherwise it sends them.
int WaitForResponseSMPP(int socket, SMPPSession session, const char* section, std::optional<Awaited> awaited,
                        PduBuffer& buffer, int seconds, const SessionMode& mode, const char* account,
                        int* socketError, bool requestFollows = false);

// WaitForResponseSMPP for the answer to a request, traced under tag: "Got an
// SMPP response" with its dump, or "SMPP response failed". False when none came.
[[nodiscard]] bool AwaitTracedResponse(int socket, SMPPSession session, const char* section, Awaited awaited,
                                       PduBuffer& buffer, int seconds, const SessionMode& mode, const char* account,
                                       const char* tag);

// The enquire_link exchange both sides make, traced under "SMPPEnquireLink":
// the request under sequence and the wait for its answer (into buffer). 0 when
// the answer came, else SMPP_ERR_SEND or SMPP_ERR_TIMEOUT.
[[nodiscard]] int EnquireLinkExchange(int socket, SMPPSession session, const char* section, uint32_t sequence,
                                      const SessionMode& mode, const char* account, PduBuffer& buffer);

}  // namespace corvale
