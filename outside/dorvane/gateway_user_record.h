// GatewayUserRecord: a gateway account as the account file keeps it. 522 bytes,
// byte for byte; texts NUL-terminated within their field, numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct GatewayUserRecord {
  char userName[51];         // 0   the key
  char password[51];         // 51
  char fullName[101];        // 102
  uint8_t webLoginDisabled;  // 203
  uint8_t smppLoginEnabled;  // 204
  uint8_t smtpLoginEnabled;  // 205
  uint32_t messagesPerDay;   // 206 0 = default limit
  uint32_t messagesPerMonth; // 210 0 = default limit
  uint8_t reserved1[11];     // 214
  char allowedAddresses[51]; // 225 mask list for IPInMaskList, empty = any
  char forcedSender[51];     // 276
  uint8_t reserved2[82];     // 327
  char speedLimit[10];       // 409 "messages/seconds[/connections]"
  uint8_t webMenuOptions;    // 419
  uint8_t reserved3[102];    // 420
};
#pragma pack(pop)

static_assert(sizeof(GatewayUserRecord) == 522);
static_assert(offsetof(GatewayUserRecord, password) == 51);
static_assert(offsetof(GatewayUserRecord, smppLoginEnabled) == 204);
static_assert(offsetof(GatewayUserRecord, messagesPerDay) == 206);
static_assert(offsetof(GatewayUserRecord, allowedAddresses) == 225);
static_assert(offsetof(GatewayUserRecord, forcedSender) == 276);
static_assert(offsetof(GatewayUserRecord, speedLimit) == 409);
static_assert(offsetof(GatewayUserRecord, webMenuOptions) == 419);
