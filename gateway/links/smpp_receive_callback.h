// The SMPP link's receive callback, registered with the SMPP library by
// every SMPP branch: what the library receives on a client session reaches
// the inbound sink through it.
#pragma once

// In a namespace because the SMPP library's callback type has the same name.
namespace inbound {

// Has exactly the SMPP library's client receive callback type. 1 when the
// message was taken, -1 when it could not be stored (the library then
// answers with a temporary error). The texts may be NULL.
int SMPPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int messageFlags, int binary,
                               const char* receiptMessageId, const char* extraParms);

}  // namespace inbound
