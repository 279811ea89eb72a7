/* The interface of the SMPP library Corvale (libCorvale.so), shared by the
 * library and the programs that load it by name: the exported procedures'
 * types, the callback types and the windowed-submit job record.
 *
 * Ownership across this boundary: every text passed in is the caller's and
 * is read only during the call; every text area passed for output is the
 * caller's, of the size passed beside it, and is always NUL-terminated.
 * Callbacks run on the thread that is inside an export; the texts they get
 * are valid only during the callback. An SMPPSubmitAsyncJob is the caller's
 * memory, lent to the library until its `done` becomes 1.
 * No C++ exception crosses this interface, and the library starts no thread. */
#ifndef CORVALE_H
#define CORVALE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A Halvec SSL session over the socket, or NULL for a plain connection. */
typedef void* SMPPSession;

/* Results of the operations besides the peer's command_status. */
#define SMPP_ERR_NO_CONNECTION (-1) /* no connection could be made */
#define SMPP_ERR_SEND (-2)          /* link found closed, or a send fell short */
#define SMPP_ERR_TIMEOUT (-3)       /* no response in time, generic_nack, or lost link */
#define SMPP_ERR_NOT_SENT (-4)      /* the library built no PDU to send: nothing reached the peer */

/* Bind command ids for SMPPBind. */
#define SMPP_BIND_RECEIVER 0x00000001
#define SMPP_BIND_TRANSMITTER 0x00000002
#define SMPP_BIND_TRANSCEIVER 0x00000009

/* Text areas the interface fills. */
#define SMPP_MESSAGE_ID_SIZE 150        /* SMPPSubmitMessage's message-id buffer */
#define SMPP_SERVER_MESSAGE_ID_SIZE 152 /* the server receive callback's id area */
#define SMPP_EXTRA_PARMS_SIZE 250       /* extra parameters handed to callbacks, with NUL */

/* ---- Callbacks --------------------------------------------------------------
 * Client receive callback: one delivery (deliver_sm or data_sm) from the SMSC.
 * section may be NULL or "". data is UTF-8 text, or upper-case hexadecimal
 * when binary is 1. A negative result means the message could not be taken:
 * the SMSC is answered with ESME_RX_T_APPN (0x64) so that it delivers it
 * again; any other result acknowledges it. */
typedef int (*SMPPReceiveMessageCallback)(const char* section, const char* sender, const char* recipient, int pid,
                                          int dcs, const char* udhHex, const char* data, int messageFlags,
                                          int binary, const char* receiptedMessageId, const char* extraParms);

/* Server receive callback: one submission from a client application. The
 * callback writes the message id to return into messageIdOut (messageIdSize
 * octets, SMPP_SERVER_MESSAGE_ID_SIZE) and returns 0 to accept, otherwise the
 * command_status to refuse with. */
typedef int (*SMPPServerReceiveMessageCallback)(const char* clientAddress, const char* account, const char* sender,
                                                const char* recipient, int pid, int dcs, const char* udhHex,
                                                const char* data, int messageFlags, int binary,
                                                const char* receiptedMessageId, char* messageIdOut,
                                                int messageIdSize, const char* extraParms);

/* Server activity callback: kind 0 a PDU arrived, 1 the client sent unbind. */
typedef void (*SMPPServerActivityCallback)(int socket, int kind);

/* Flush callbacks. The read loop calls the take callback on its own thread
 * once after the receive callbacks of the PDUs it took together: it returns
 * what those callbacks left to become durable (NULL: nothing). The loop reads
 * on, and one thread of the library hands each batch take returned to the
 * wait callback (in the order they were taken) before their answers go out:
 * it returns 0 when every message of the batch is stored durably; otherwise
 * each of them is answered with a temporary error (ESME_RMSGQFUL to a client,
 * ESME_RX_T_APPN to an SMSC) so that it is sent again. While they are
 * registered the receive callbacks may leave their own wait for durability
 * to them. */
typedef void* (*SMPPFlushTakeCallback)(void);
typedef int (*SMPPFlushWaitCallback)(void* batch);

/* Stop check: non-zero once the program that loaded the library stops. The
 * library's pauses (the second before answering a refused submission) look
 * at it every 100 ms and end early. */
typedef int (*SMPPStopCheck)(void);

/* Called once when a windowed job is done (after `done` is set to 1). */
typedef void (*SMPPJobWakeRoutine)(void* context);

/* ---- The windowed-submit job -------------------------------------------------
 * Allocated zero-filled and filled by the caller, lent to
 * SMPPSubmitMessageAsync, completed by the library (status, message id, done),
 * then the caller's again: from the moment `done` is 1 the library never
 * touches it. The library reads and writes `done` and `cancel` atomically. */
typedef struct SMPPSystemTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
} SMPPSystemTime;

typedef struct SMPPSubmitAsyncJob {
  int32_t queueFile;               /* caller: open queue file descriptor */
  int32_t socket;                  /* library at send */
  uint32_t sequence;               /* library at send: sequence number of the PDU */
  int32_t done;                    /* 1 once the result is final */
  int32_t cancel;                  /* caller: 1 gives the job up */
  int32_t status;                  /* command_status, -2 send failed, -3 no response or cancelled */
  int64_t submitTime;              /* library at send: seconds since 1970 */
  char queueFilePath[261];         /* caller */
  char queueFileName[261];         /* caller */
  char queueFolder[261];           /* caller */
  int32_t registeredDelivery;      /* library at send */
  char messageId[150];             /* receipted id on entry; the SMSC's id after success */
  char section[150];               /* caller: the link's section */
  char localMessageId[150];        /* caller */
  char submittedBy[500];           /* caller */
  char recipient[150];             /* caller */
  int32_t binary;                  /* caller */
  uint8_t pid;                     /* caller */
  uint8_t dcs;                     /* caller */
  char udh[500];                   /* caller: UDH hex */
  char data[8192];                 /* caller */
  char submitUser[250];            /* caller */
  char sender[150];                /* caller */
  int32_t retryCount;              /* caller */
  uint32_t retryLimit;             /* caller */
  int32_t messageFlags;            /* caller */
  int32_t timeout;                 /* caller: seconds the response may take */
  SMPPSystemTime lastRetryTime;    /* caller */
  SMPPSystemTime firstAttemptTime; /* caller */
  int32_t sarLock;                 /* caller: long-message lock descriptor, -1 when none */
  SMPPJobWakeRoutine wake;         /* caller: called at completion, or NULL */
  void* wakeContext;               /* caller: argument of wake */
  struct SMPPSubmitAsyncJob* gatewayLink; /* caller: its own queue */
  struct SMPPSubmitAsyncJob* libraryLink; /* library: its outstanding list; NULL when lent */
} SMPPSubmitAsyncJob;

/* ---- Exported procedures -----------------------------------------------------
 * Integers are 32-bit; -1 to -4 are SMPP_ERR_*, any other result of an
 * operation is the peer's command_status (named in smpp/status.h). A PDU the
 * library cannot build (over 4096 octets, a parameter outside its row) is
 * SMPP_ERR_NOT_SENT, never a status the peer did not give. */
typedef int SMPPConnectFn(int socket, const char* section, const char* host, int port);
typedef int SMPPBindFn(int socket, SMPPSession session, const char* section, int interfaceVersion,
                       int bindCommandId, const char* systemId, const char* password, const char* systemType);
/* messageId: on entry the receipted message id when the message is a receipt;
 * on return the SMSC's message id ("" on failure), within messageIdSize. */
typedef int SMPPSubmitMessageFn(int socket, SMPPSession session, const char* section, int interfaceVersion,
                                const char* sender, const char* recipient, int pid, int dcs, const char* udhHex,
                                const char* data, int messageFlags, int binary, char* messageId, int messageIdSize,
                                const char* localMessageId, const char* extraParms);
typedef int SMPPSubmitMessageAsyncFn(int socket, SMPPSession session, const char* section, int interfaceVersion,
                                     const char* sender, const char* recipient, int pid, int dcs,
                                     const char* udhHex, const char* data, int messageFlags, int binary,
                                     const char* receiptedMessageId, const char* reserved, const char* extraParms,
                                     SMPPSubmitAsyncJob* job);
typedef int SMPPReceiveFromAsyncQFn(const char* section);
typedef int SMPPEnquireLinkFn(int socket, SMPPSession session, const char* section, int interfaceVersion);
typedef int SMPPCheckLinkStatusFn(int socket, SMPPSession session, const char* section);
/* socketError, when given, is set to 1 on a socket error and left alone otherwise. */
typedef void SMPPYieldFn(int socket, SMPPSession session, const char* section, int interfaceVersion, int seconds,
                         int* socketError);
typedef int SMPPUnbindFn(int socket, SMPPSession session, const char* section, int interfaceVersion);
/* The text lives in the library; a per-thread area holds the formatted ones
 * until the same thread's next call. */
typedef const char* SMPPErrorTextFn(int code);
typedef int SMPPSetDebugModeFn(int flag);
typedef SMPPReceiveMessageCallback SMPPSetReceiveMessageCallbackFn(SMPPReceiveMessageCallback callback);
/* systemId and password are cut to their sizes; sequence is the bind's
 * sequence_number exactly as received, to be handed back unchanged. */
typedef int SMPPServerWaitForLoginFn(int socket, SMPPSession session, int seconds, char* systemId,
                                     int systemIdSize, char* password, int passwordSize, uint32_t* sequence,
                                     int* commandId, int* interfaceVersion);
typedef int SMPPServerAcceptLoginFn(int socket, SMPPSession session, uint32_t sequence, int bindCommandId,
                                    int interfaceVersion);
typedef int SMPPServerRejectLoginFn(int socket, SMPPSession session, uint32_t sequence, int bindCommandId);
typedef void SMPPServerYieldFn(int socket, SMPPSession session, int seconds, const char* account,
                               int* socketError);
typedef int SMPPServerEnquireLinkFn(int socket, SMPPSession session, const char* account);
typedef int SMPPServerSubmitMessageFn(int socket, SMPPSession session, const char* account, const char* sender,
                                      const char* recipient, int pid, int dcs, const char* udhHex,
                                      const char* data, int messageFlags, int binary,
                                      const char* receiptedMessageId, const char* reserved,
                                      const char* extraParms);
typedef SMPPServerReceiveMessageCallback SMPPServerSetReceiveMessageCallbackFn(
    SMPPServerReceiveMessageCallback callback);
typedef SMPPServerActivityCallback SMPPServerSetActivityCallbackFn(SMPPServerActivityCallback callback);
typedef SMPPFlushWaitCallback SMPPSetFlushWaitCallbackFn(SMPPFlushTakeCallback take, SMPPFlushWaitCallback wait);
typedef SMPPStopCheck SMPPSetStopCheckFn(SMPPStopCheck check);

/* Every export: X(name, required). The gateway binds all of them by name;
 * three are optional for it. */
#define CORVALE_EXPORTS(X)                   \
  X(SMPPConnect, 1)                          \
  X(SMPPBind, 1)                             \
  X(SMPPSubmitMessage, 1)                    \
  X(SMPPSubmitMessageAsync, 0)               \
  X(SMPPReceiveFromAsyncQ, 1)                \
  X(SMPPEnquireLink, 1)                      \
  X(SMPPCheckLinkStatus, 1)                  \
  X(SMPPYield, 1)                            \
  X(SMPPUnbind, 1)                           \
  X(SMPPErrorText, 1)                        \
  X(SMPPSetDebugMode, 1)                     \
  X(SMPPSetReceiveMessageCallback, 1)        \
  X(SMPPServerWaitForLogin, 1)               \
  X(SMPPServerAcceptLogin, 1)                \
  X(SMPPServerRejectLogin, 1)                \
  X(SMPPServerYield, 1)                      \
  X(SMPPServerEnquireLink, 1)                \
  X(SMPPServerSubmitMessage, 1)              \
  X(SMPPServerSetReceiveMessageCallback, 1)  \
  X(SMPPServerSetActivityCallback, 0)        \
  X(SMPPSetFlushWaitCallback, 0)             \
  X(SMPPSetStopCheck, 0)

/* A table of bound entry points, for the programs that load the library. */
#define CORVALE_API_FIELD(name, required) name##Fn* name;
typedef struct CorvaleApi {
  CORVALE_EXPORTS(CORVALE_API_FIELD)
} CorvaleApi;
#undef CORVALE_API_FIELD

#ifdef CORVALE_BUILDING_LIBRARY
/* The library's own declarations; the definitions must match these types. */
#define CORVALE_DECLARE(name, required) __attribute__((visibility("default"))) name##Fn name;
CORVALE_EXPORTS(CORVALE_DECLARE)
#undef CORVALE_DECLARE
#endif

#ifdef __cplusplus
}
#endif

#endif /* CORVALE_H */
