// MMS PDUs, WAP pushes and small helpers of the inbound MMS tests
// (notifications, retrieval, the WSP path and the retrieval threads).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shared/queue/queue_file.h"

namespace mms_test {

using Bytes = std::vector<uint8_t>;

// Appends s and the NUL that ends an MMS text value, so "T-17" adds five octets.
void AddText(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

// The fixed octets come first and the url goes last with its NUL. The transaction defaults to
// "T-17", the same id RetrieveConf writes.
Bytes Notification(const std::string& url, const std::string& transaction = "T-17") {
  Bytes b{0x8C, 0x82, 0x98};
  AddText(b, transaction);
  b.insert(b.end(), {0x8D, 0x92, 0x8A, 0x80, 0x8E, 0x02, 0x10, 0x00, 0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80, 0x83});
  AddText(b, url);
  return b;
}

// An m-retrieve-conf with one text part of bodySize octets.
Bytes RetrieveConf(const std::string& messageId, const std::string& from, const std::string& subject,
                   size_t bodySize = 5) {
  Bytes b{0x8C, 0x84, 0x98};
  AddText(b, "T-17");
  b.insert(b.end(), {0x8D, 0x92, 0x8B});
  AddText(b, messageId);
  // The From value is a length octet, then 0x80 and the address text with its NUL; the length
  // counts all of them, so "+4512345" gives 10.
  Bytes address{0x80};
  AddText(address, from);
  b.push_back(0x89);
  b.push_back(static_cast<uint8_t>(address.size()));
  b.insert(b.end(), address.begin(), address.end());
  b.push_back(0x97);
  AddText(b, "+4930111/TYPE=PLMN");
  // An empty subject leaves the Subject field out entirely.
  if (!subject.empty()) {
    b.push_back(0x96);
    AddText(b, subject);
  }
  b.insert(b.end(), {0x84, 0xA3, 0x01, 0x01});  // multipart/mixed, one part, headers 1 octet
  Bytes size;
  size_t n = bodySize;
  // Writes bodySize as a uintvar, seven bits per octet with the high bit set on all but the last,
  // so 200 gives 0x81 0x48.
  do {
    size.insert(size.begin(), static_cast<uint8_t>((n & 0x7F) | (size.empty() ? 0 : 0x80)));
    n >>= 7;
  } while (n);
  b.insert(b.end(), size.begin(), size.end());
  b.push_back(0x83);  // text/plain
  // The body cycles through a to z, so 30 octets end in "abcd".
  for (size_t i = 0; i < bodySize; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
  return b;
}

Bytes DeliveryInd(const std::string& messageId) {
  Bytes b{0x8C, 0x86, 0x8D, 0x92, 0x8B};
  AddText(b, messageId);
  b.push_back(0x97);
  AddText(b, "+4930222/TYPE=PLMN");
  b.insert(b.end(), {0x85, 0x04, 0x5F, 0x00, 0x00, 0x00, 0x95, 0x81});
  return b;
}

// Upper-case, two digits per octet: {0x2A, 0x06} gives "2A06".
std::string Hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// A connectionless push PDU: TID, Push, headers (content type and the MMS
// application id), the MMS PDU.
std::string Push(const Bytes& body, Bytes contentType = {0xBE}, uint8_t pduType = 6) {
  Bytes headers = contentType;
  headers.insert(headers.end(), {0xAF, 0x84});
  // The third octet is the header length, written as one octet. It counts the content type and the
  // two application id octets, so it is 3 with the default content type.
  Bytes p{0x2A, pduType, static_cast<uint8_t>(headers.size())};
  p.insert(p.end(), headers.begin(), headers.end());
  p.insert(p.end(), body.begin(), body.end());
  return Hex(p);
}

SMSMessageRecord PushRecord(const std::string& data, const std::string& link = "", const std::string& to = "+4930111") {
  SMSMessageRecord m{};
  // snprintf cuts each string to fit its field and always ends it with a NUL; every other field
  // keeps its value-initialized state.
  std::snprintf(m.Data, sizeof m.Data, "%s", data.c_str());
  std::snprintf(m.ModemName, sizeof m.ModemName, "%s", link.c_str());
  std::snprintf(m.PhoneNumber, sizeof m.PhoneNumber, "%s", to.c_str());
  return m;
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& extension) {
  std::vector<std::string> out;
  std::error_code ec;
  // Passing ec makes a missing directory give an empty list instead of throwing. Sorting gives a
  // stable order, and extension includes its dot, as in ".txt".
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Polls condition every 50 ms for up to seconds.
template <class Condition>
bool WaitFor(Condition condition, int seconds = 30) {
  // seconds * 20 looks, 50 ms apart, fill the given time; with 0 seconds only the final look runs.
  for (int i = 0; i < seconds * 20; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One more look after the last sleep, so a condition met during that sleep still counts.
  return condition();
}

}  // namespace mms_test
