// Connectionless WSP push PDUs: the whole binary PDU of an advanced push
// (content type with parameters, content as hexadecimal, compiled XML or as
// it stands, WSP headers, the optional push security MAC). Used by the web
// interface's push and settings requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class PushContentKind : int { AsIs = 0, Hex = 1, XML = 2 };

// The PDU a capacity of 0 allows.
constexpr size_t kDefaultPushCapacity = 1000;
// Encoded content-type parameters, security included, at most.
constexpr size_t kPushParameterOctets = 500;

struct WAPPushRequest {
  std::string_view contentType{};    // media, optionally ";" and parameters (499 characters read)
  std::string_view content{};
  PushContentKind kind = PushContentKind::AsIs;
  std::string_view applicationId{};  // X-WAP-Application-ID, empty for none
  std::string_view headerLines{};    // lines for EncodeWSPHeaders
  std::string_view pin{};            // empty: no security; PIN, IMSI, or IMSI ":" user PIN
  std::string_view pinKind{};        // "NETWPIN", "USERNETWPIN" (any case), else a user PIN
};

// Builds the PDU: transaction id (NextConcatReference), 0x06, headers length
// (uintvar), content type, headers, body. True with pdu holding it; false
// with errorText set ("XML Content Not Recognised", "Push data is too large
// (%u + %u + %u > %u)" with the octets built so far left in pdu, or a
// refusal of the parameters or the IMSI). A capacity of 0 means 1,000.
[[nodiscard]] bool CreateWAPPushBinary(const WAPPushRequest& request, std::string& errorText,
                                       std::vector<uint8_t>& pdu, size_t capacity);

// Appends the security parameters to out: SEC (user PIN 0x81; for "NETWPIN"
// or "USERNETWPIN", any case, 0x80, or 0x82 when the PIN holds ":"), MAC and
// the 40-character HMAC of the body as text with its NUL, keyed by the PIN's
// characters, or by the IMSI's octets (EncodeIMSIKey) and the user PIN after
// the ":". Empty, else why nothing was appended.
[[nodiscard]] std::string EncodePushSecurity(std::string_view pin, std::string_view pinKind,
                                             std::span<const uint8_t> body, std::vector<uint8_t>& out);

// The push key of an IMSI in semi-octets: a first octet of 9 (odd count) or
// 1 in its low half and the first digit in its high half, then two digits an
// octet low half first, 0xF filling the last high half of an even count.
// Nothing for an IMSI that is not 1 to 15 decimal digits.
[[nodiscard]] bool EncodeIMSIKey(std::string_view imsi, std::vector<uint8_t>& key);

// The offset of the body in a push PDU (after transaction id, type, the
// headers length and the headers); nothing when the PDU is too short for
// what its headers length says.
[[nodiscard]] bool FindWAPPushBody(std::span<const uint8_t> pdu, size_t& bodyOffset);
