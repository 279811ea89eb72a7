// The SMPP receive callback: the library traces what it receives, so the
// gateway's own line is written only with Debug; a receipt the receipts
// thread still has to resolve is logged once it is resolved.
#include "gateway/links/smpp_receive_callback.h"

#include "gateway/links/smpp_library.h"
#include "gateway/routing/inbound_sink.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/extra_parms.h"
#include "shared/queue/flush_batch.h"
#include "smpp/corvale.h"

namespace {

constexpr const char* kTag = "SMPPReceiveMessageCallback";
constexpr size_t kSmscIdChars = 149;  // ReceiptMsgIdOrig as the inbound log takes it

// The library calls it through its own type.
[[maybe_unused]] constexpr ::SMPPReceiveMessageCallback kCallbackType = &inbound::SMPPReceiveMessageCallback;

}  // namespace

namespace inbound {

int SMPPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int messageFlags, int binary,
                               const char* receiptMessageId, const char* extraParms) {
  return GuardCallback(kTag, [&] {
    flush_batch::Deferral leaveWaitToReadLoop(SmppReadLoopAwaitsFlush());
    InboundSMS m = FromCallback(link, sender, recipient, pid, dcs, udh, data, messageFlags, binary, receiptMessageId,
                                extraParms);
    if (g_Trace.debug.load()) TraceReceived(kTag, m);
    if (m.extraParms.find("ResolveReceiptID=Yes") == std::string_view::npos) {
      LogReceived(m, GetExtraParm(m.extraParms, "ReceiptMsgIdOrig", kSmscIdChars));
    }
    return StoreReceived(m);
  });
}

}  // namespace inbound
