// The exported procedures of Corvale (libCorvale.so). Each is a thin C
// entry that turns the plain C arguments into the library's own calls and
// lets no exception out: a failure inside becomes the operation's error code.
// Only the names of Corvale.map leave the library.
#define CORVALE_BUILDING_LIBRARY 1
#include "smpp/corvale.h"

#include <cstring>
#include <string>

#include "smpp/client_session.h"
#include "smpp/debug_log.h"
#include "smpp/error_text.h"
#include "smpp/library_frame.h"
#include "smpp/server_side.h"
#include "smpp/submission.h"
#include "smpp/transport.h"

using namespace corvale;

namespace {

// Runs body; any exception is traced and gives `failure`.
template <typename T, typename Body>
T Guarded(const char* tag, T failure, Body body) {
  // InitialiseLibrary runs inside the try, so the first export called also starts the library, and
  // an exception thrown during start-up is traced and turned into `failure` rather than leaving
  // the C entry.
  try {
    InitialiseLibrary();
    return body();
  } catch (const std::exception& e) {
    SmppTrace(tag, std::string("Unexpected failure: ") + e.what());
  } catch (...) {
    SmppTrace(tag, "Unexpected failure");
  }
  return failure;
}

// The void form runs body through Guarded with a result of 0 that nobody reads, so void exports
// get the same start-up and exception handling.
template <typename Body>
void GuardedVoid(const char* tag, Body body) {
  Guarded<int>(tag, 0, [&] {
    body();
    return 0;
  });
}

// An output buffer with room for at least its terminator is made an empty string; a null buffer or
// a size of 0 or less is left untouched.
void ClearOut(char* out, int size) {
  if (out != nullptr && size > 0) out[0] = '\0';
}

// A null C string becomes an empty one, so no std::string is ever built from a null pointer.
std::string Text(const char* text) { return text ? text : ""; }

// The caller's message fields, copied: nothing of theirs is kept after the call.
OutgoingMessage Message(const char* section, const char* sender, const char* recipient, int pid, int dcs,
                        const char* udhHex, const char* data, int flags, int binary, const char* receiptedId,
                        const char* extraParms) {
  // Every text field goes through Text, so a null argument ends up as an empty string in the
  // message. binary is reduced to a bool: 0 gives false, and any other value, such as 2, gives
  // true.
  OutgoingMessage m;
  m.section = Text(section);
  m.sender = Text(sender);
  m.recipient = Text(recipient);
  m.pid = pid;
  m.dcs = dcs;
  m.udhHex = Text(udhHex);
  m.data = Text(data);
  m.flags = flags;
  m.binary = binary != 0;
  m.receiptedId = Text(receiptedId);
  m.extraParms = Text(extraParms);
  return m;
}

}  // namespace

extern "C" {

int SMPPConnect(int socket, const char* section, const char* host, int port) {
  return Guarded("SMPPConnect", SMPP_ERR_NO_CONNECTION, [&] { return Connect(socket, section, host, port); });
}

int SMPPBind(int socket, SMPPSession session, const char* section, int interfaceVersion, int bindCommandId,
             const char* systemId, const char* password, const char* systemType) {
  return Guarded("SMPPBind", SMPP_ERR_SEND, [&] {
    return Bind(socket, session, section, interfaceVersion, bindCommandId, systemId, password, systemType);
  });
}

int SMPPSubmitMessage(int socket, SMPPSession session, const char* section, int interfaceVersion, const char* sender,
                      const char* recipient, int pid, int dcs, const char* udhHex, const char* data, int messageFlags,
                      int binary, char* messageId, int messageIdSize, const char* localMessageId,
                      const char* extraParms) {
  return Guarded("SMPPSubmitMessage", SMPP_ERR_SEND, [&] {
    const SocketCall call(socket);
    // On entry the buffer holds the receipted id of a receipt being sent.
    std::string receipted;
    // messageId is both input and output: it is copied here, before SubmitMessage writes the new
    // message id into the same buffer. strnlen stops at messageIdSize, so a buffer of 8 octets
    // with no terminator copies those 8 octets and no more.
    if (messageId != nullptr && messageIdSize > 0) receipted.assign(messageId, strnlen(messageId, messageIdSize));
    OutgoingMessage m = Message(section, sender, recipient, pid, dcs, udhHex, data, messageFlags, binary,
                                receipted.c_str(), extraParms);
    // A null localMessageId is passed on as an empty string.
    return SubmitMessage(socket, session, std::move(m), messageId, messageIdSize, Text(localMessageId));
  });
}

int SMPPSubmitMessageAsync(int socket, SMPPSession session, const char* section, int interfaceVersion,
                           const char* sender, const char* recipient, int pid, int dcs, const char* udhHex,
                           const char* data, int messageFlags, int binary, const char* receiptedMessageId,
                           const char* reserved, const char* extraParms, SMPPSubmitAsyncJob* job) {
  return Guarded("SMPPSubmitMessageAsync", SMPP_ERR_SEND, [&] {
    const SocketCall call(socket);
    OutgoingMessage m = Message(section, sender, recipient, pid, dcs, udhHex, data, messageFlags, binary,
                                receiptedMessageId, extraParms);
    return SubmitMessageAsync(socket, session, std::move(m), job);
  });
}

// The result is 0 whatever section holds, and the library is not started.
int SMPPReceiveFromAsyncQ(const char* section) {
  // Deliveries are decoded and handed over inside the read loop; nothing is queued.
  return 0;
}

int SMPPEnquireLink(int socket, SMPPSession session, const char* section, int interfaceVersion) {
  return Guarded("SMPPEnquireLink", SMPP_ERR_SEND, [&] {
    const SocketCall call(socket);
    return EnquireLink(socket, session, section);
  });
}

int SMPPCheckLinkStatus(int socket, SMPPSession session, const char* section) {
  // On an exception this gives 0, the same value as a failed link check. This is the only socket
  // operation here that takes no SocketCall.
  return Guarded("SMPPCheckLinkStatus", 0, [&] { return CheckLinkStatus(socket); });
}

void SMPPYield(int socket, SMPPSession session, const char* section, int interfaceVersion, int seconds,
               int* socketError) {
  GuardedVoid("SMPPYield", [&] {
    // The SocketCall lives until the lambda returns, so it covers the whole of Yield.
    const SocketCall call(socket);
    Yield(socket, session, section, seconds, socketError);
  });
}

int SMPPUnbind(int socket, SMPPSession session, const char* section, int interfaceVersion) {
  return Guarded("SMPPUnbind", SMPP_ERR_SEND, [&] {
    const SocketCall call(socket);
    return Unbind(socket, session, section);
  });
}

// This entry runs outside Guarded and does not start the library. For a code with no text of its
// own, the pointer refers to an area of the calling thread that its next call overwrites.
const char* SMPPErrorText(int code) { return ErrorText(code); }

int SMPPSetDebugMode(int flag) {
  // If setting the mode throws, the caller gets back the flag it passed in.
  return Guarded("SMPPSetDebugMode", flag, [&] { return SetSmppDebugMode(flag); });
}

SMPPReceiveMessageCallback SMPPSetReceiveMessageCallback(SMPPReceiveMessageCallback callback) {
  // The setter returns the callback it replaced. If setting it throws, the result is nullptr, the
  // same as when no callback was registered before.
  return Guarded<SMPPReceiveMessageCallback>("SMPPSetReceiveMessageCallback", nullptr,
                                             [&] { return SetClientReceiveCallback(callback); });
}

int SMPPServerWaitForLogin(int socket, SMPPSession session, int seconds, char* systemId, int systemIdSize,
                           char* password, int passwordSize, uint32_t* sequence, int* commandId,
                           int* interfaceVersion) {
  // Both buffers are cleared before the guarded call. Even if ServerWaitForLogin throws, the
  // caller then reads empty strings rather than whatever the buffers held before.
  ClearOut(systemId, systemIdSize);
  ClearOut(password, passwordSize);
  return Guarded("SMPPServerWaitForLogin", 0, [&] {
    return ServerWaitForLogin(socket, session, seconds, systemId, systemIdSize, password, passwordSize, sequence,
                              commandId, interfaceVersion);
  });
}

int SMPPServerAcceptLogin(int socket, SMPPSession session, uint32_t sequence, int bindCommandId,
                          int interfaceVersion) {
  // Accepting and rejecting a login report a failure inside as -1, not as an SMPP status.
  return Guarded("SMPPServerAcceptLogin", -1,
                 [&] { return ServerAcceptLogin(socket, session, sequence, bindCommandId, interfaceVersion); });
}

int SMPPServerRejectLogin(int socket, SMPPSession session, uint32_t sequence, int bindCommandId) {
  return Guarded("SMPPServerRejectLogin", -1,
                 [&] { return ServerRejectLogin(socket, session, sequence, bindCommandId); });
}

void SMPPServerYield(int socket, SMPPSession session, int seconds, const char* account, int* socketError) {
  GuardedVoid("SMPPServerYield", [&] {
    const SocketCall call(socket);
    ServerYield(socket, session, seconds, account, socketError);
  });
}

int SMPPServerEnquireLink(int socket, SMPPSession session, const char* account) {
  return Guarded("SMPPServerEnquireLink", SMPP_ERR_SEND, [&] {
    const SocketCall call(socket);
    return ServerEnquireLink(socket, session, account);
  });
}

int SMPPServerSubmitMessage(int socket, SMPPSession session, const char* account, const char* sender,
                            const char* recipient, int pid, int dcs, const char* udhHex, const char* data,
                            int messageFlags, int binary, const char* receiptedMessageId, const char* reserved,
                            const char* extraParms) {
  return Guarded("SMPPServerSubmitMessage", SMPP_ERR_SEND, [&] {
    const SocketCall call(socket);
    // Server-side messages carry no section, so Message stores an empty one.
    OutgoingMessage m = Message(nullptr, sender, recipient, pid, dcs, udhHex, data, messageFlags, binary,
                                receiptedMessageId, extraParms);
    return ServerSubmitMessage(socket, session, account, m);
  });
}

SMPPServerReceiveMessageCallback SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallback callback) {
  return Guarded<SMPPServerReceiveMessageCallback>("SMPPServerSetReceiveMessageCallback", nullptr,
                                                   [&] { return SetServerReceiveCallback(callback); });
}

SMPPServerActivityCallback SMPPServerSetActivityCallback(SMPPServerActivityCallback callback) {
  return Guarded<SMPPServerActivityCallback>("SMPPServerSetActivityCallback", nullptr,
                                             [&] { return SetServerActivityCallback(callback); });
}

// The take and wait callbacks are registered together only when both are non-null. If either is
// null, both are cleared. The result is the wait callback registered before.
SMPPFlushWaitCallback SMPPSetFlushWaitCallback(SMPPFlushTakeCallback take, SMPPFlushWaitCallback wait) {
  return Guarded<SMPPFlushWaitCallback>("SMPPSetFlushWaitCallback", nullptr,
                                        [&] { return SetFlushCallbacks(take, wait); });
}

SMPPStopCheck SMPPSetStopCheck(SMPPStopCheck check) {
  // The previous stop check is returned. Once a check is set, HostStopping asks it on each call,
  // and a nonzero answer counts as a stop.
  return Guarded<SMPPStopCheck>("SMPPSetStopCheck", nullptr, [&] { return SetStopCheck(check); });
}

}  // extern "C"
