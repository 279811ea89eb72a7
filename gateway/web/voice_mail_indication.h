// The message waiting indication kind of the web interface: a "VoiceMail"
// request sets or clears a phone's indicator through a short message of the
// indication coding group with the indication element in its header, and
// an optional text the phone stores. Entered from the frame's dispatch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SubmitParameters;
struct WebRequestContext;

// The one message every recipient gets.
struct VoiceMailMessage {
  uint8_t dcs = 0xC0;
  std::string udhHex;  // "040102", the type and the count
  std::string data;    // hexadecimal: UCS-2 or packed 7-bit text; empty without text
};

// value: the VoiceMail parameter; count: VoiceMailMessageCount as given;
// text: the UTF-8 text, empty when the request was binary.
VoiceMailMessage BuildVoiceMailMessage(std::string_view value, std::string_view count, std::string_view text);

void QueueVoiceMailIndication(WebRequestContext& context, SubmitParameters& parameters);
