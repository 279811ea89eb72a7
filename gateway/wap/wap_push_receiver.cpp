// The WAP push datagram receiver (see wap_push_receiver.h).
#include "gateway/wap/wap_push_receiver.h"

#include <sys/socket.h>

#include <array>
#include <chrono>

#include "codec/udh.h"
#include "gateway/core/gateway_threads.h"
#include "platform/net.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/text/hex_dump.h"
#include "shared/text/text_util.h"

namespace {
// Each receive is given a deadline this far ahead, and a timeout only loops back to check stop.
constexpr auto kReceiveWait = std::chrono::seconds(60);
constexpr const char* kTag = "ProcessWAPPushPacket";

}  // namespace

void ProcessWAPPushPacket(const std::string& senderAddress, std::span<const uint8_t> payload,
                          std::string* writtenPath) {
  WriteDebugLogF(kTag, "Received %u bytes WAP Push from %s", static_cast<unsigned>(payload.size()),
                 senderAddress.c_str());
  DebugHexDump(kTag, payload.data(), payload.size());
  // Data= holds the payload as hexadecimal, two characters per octet, so 4,095 octets take 8,190
  // characters.
  if (payload.size() > kMaxWAPPushPayload) {
    WriteDebugLogF(kTag, "WAP Push of %u bytes dropped: longer than %u bytes", static_cast<unsigned>(payload.size()),
                   static_cast<unsigned>(kMaxWAPPushPayload));
    return;
  }
  SMSMessageWriter w(MessageSection::Inbound);
  w.Add(QueueKey::Sender, "IPNotify");
  w.Add(QueueKey::UDH, udh::BuildHex({udh::PortsItem(2948, 9200)}));  // to the push port, from the WSP one
  w.Add(QueueKey::DcsOfDatagram, "4");
  w.Add(QueueKey::Data, UpperHex(payload));
  // A failed writer leaves nothing on disk, because no file has been created yet.
  if (!w.ok()) return;
  PendingFile file = CreateQueueFile(GetSmsInBucketDirectory(), "in");
  if (!file) return;
  // The file is published only once fully written. A failed write or publish abandons it, and
  // neither the counter nor the wake-up happens.
  if (!file.Write(w.text()) || !file.Publish()) {
    file.Abandon();
    return;
  }
  // A datagram has no answer, so nobody waits for the flush: the group flush
  // of the next acknowledged message covers it.
  AddStatisticsCounter(kCounterSMSInQSize, 1);
  if (writtenPath != nullptr) *writtenPath = file.path();
  // Signalled only after the file is published and counted.
  InboundWakeEvents[0].Signal();
}

void ReceiveWAPPushDatagrams(int udpSocket, const std::atomic<int>& stop) {
  std::array<uint8_t, kMaxWAPPushDatagram> buffer{};
  while (!stop.load()) {
    const net::Datagram d = net::ReceiveDatagram(udpSocket, std::span<uint8_t>(buffer), Deadline::After(kReceiveWait), &stop);
    if (d.result.status == net::Status::kTimedOut) continue;
    // Any other failure ends the loop, and with it the thread.
    if (!d.result.ok()) break;
    if (d.length == 0) continue;
    // A longer datagram is dropped rather than taken cut.
    if (d.cut) {
      WriteDebugLogF(kTag, "WAP Push of %zu bytes from %s dropped: longer than %u bytes", d.length, d.from.Text().c_str(),
                     static_cast<unsigned>(kMaxWAPPushDatagram));
      continue;
    }
    // Only the octets received are passed, since the buffer is reused by the next pass.
    ProcessWAPPushPacket(d.from.Text(), std::span<const uint8_t>(buffer.data(), d.result.done));
  }
}

void ThreadReceiveWAPPushUDP(int udpSocket) {
  ThreadFrame frame("ThreadReceiveWAPPushUDP");
  ReceiveWAPPushDatagrams(udpSocket, StopRequested);
}
