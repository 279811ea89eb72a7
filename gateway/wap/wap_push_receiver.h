// WAP push datagrams (connectionless WSP push PDUs, in practice MMS
// notifications) received on UDP port 2948 and written as inbound ".in"
// files that the inbound SMS threads treat like a WAP push from a link.
// main opens the socket and starts the thread with ListenMMSNotificationIP on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The largest datagram taken, and the largest payload a message file's Data=
// holds as hexadecimal (8,191 characters).
constexpr size_t kMaxWAPPushDatagram = 8192;
constexpr size_t kMaxWAPPushPayload = 4095;

// Thread procedure; the socket stays main's, which shuts it down to wake the
// thread at a stop and closes it after the thread has ended.
void ThreadReceiveWAPPushUDP(int udpSocket);
// The loop of the thread, until stop is set or the socket fails: for tests,
// which give their own socket and flag.
void ReceiveWAPPushDatagrams(int udpSocket, const std::atomic<int>& stop);

// Writes one inbound file for a datagram: "[SMS-IN]", Sender=IPNotify, the
// UDH of WAP push port addressing (2948 from 9200), DCS=4 and the payload as
// hexadecimal. Dropped, with a trace line, when it is too long for a message
// file; dropped silently when no file can be made. The path, when given,
// gets the file written.
void ProcessWAPPushPacket(const std::string& senderAddress, std::span<const uint8_t> payload,
                          std::string* writtenPath = nullptr);
