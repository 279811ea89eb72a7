// Per-connection settings of Corvale: every TARSK.INI key the library reads,
// with its section rule and default, in one table. Read at the moment of use
// through Dorvane's cached reader, so a change applies at the next operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "smpp/shared_link_settings.h"

namespace corvale {

// Section rules: A the link's section, [SMPP] without one; B the link's
// section, then [SMPP] when empty there; C the link's section only; S [SMPP];
// T [TARSK].
enum class SettingRule { A, B, C, S, T };
enum class SettingKind { Flag, Number, Hex, Text };

// X(key, rule, kind, default, max characters kept)
#define CORVALE_SETTINGS(X)                                 \
  X(SMPPSeqRandom, T, Flag, "", 99)                         \
  X(TrackSMPPReceipts, T, Flag, "Yes", 99)                  \
  X(MaxSMPPShortCodeLen, T, Number, "5", 99)                \
  X(IgnoreReceiptedMessageID, T, Flag, "", 99)              \
  X(FixSMPPReceipts, T, Flag, "Yes", 99)                    \
  X(DeliveryReceiptFlag, S, Number, "", 99)                 \
  X(DisableDeliveryReceipt, S, Flag, "", 99)                \
  X(SMPP34Server, S, Flag, "", 99)                          \
  X(SMSCRouteTLV, S, Hex, "", 99)                           \
  X(GSMPackReceive, A, Flag, "", 99)                        \
  X(PriorityFlag, A, Number, "", 99)                        \
  X(InsertSenderAsCallbackNum, A, Flag, "", 99)             \
  X(GenerateUserMessageReference, A, Flag, "", 99)          \
  X(NullRemap, A, Text, "", 99)                             \
  X(DefaultDelReceipt, A, Flag, "", 99)                     \
  X(DefaultNonDelReceipt, A, Flag, "", 99)                  \
  X(IntermediateNotification, A, Flag, "", 99)              \
  X(GSMPackLongSMSWithMessageClass, A, Flag, "", 99)        \
  X(LongSMSPacked, A, Flag, "", 99)                         \
  X(ValidityPeriod, B, Text, "", 99)                        \
  X(SMSCCharsetDefault, C, Flag, "", 99)                    \
  X(UnicodeDCS, C, Hex, "", 99)                             \
  X(TextDCS, C, Hex, "", 99)                                \
  X(BinaryDCS, C, Hex, "", 99)                              \
  X(TruncateText, C, Number, "", 99)                        \
  X(ServiceType, C, Text, "", 249)                          \
  X(DefaultSMPPOptions, C, Text, "", 499)                   \
  SMPP_ADVANCED_LINK_SETTINGS(X, SMPP_ADVANCED_AS_CORVALE)  \
  SMPP_SHARED_LINK_SETTINGS(X, SMPP_LINK_AS_CORVALE)

enum class Setting {
#define CORVALE_SETTING_ENUM(key, rule, kind, def, max) key,
  CORVALE_SETTINGS(CORVALE_SETTING_ENUM)
#undef CORVALE_SETTING_ENUM
};

struct SettingInfo {
  const char* key;
  SettingRule rule;
  SettingKind kind;
  const char* def;
  size_t max;
};
const SettingInfo& InfoOf(Setting s);

// The section the connection is configured in: "SMPP" when the caller gives
// none. The server side passes "SMPP" for its C keys.
constexpr const char* kSmppSection = "SMPP";
constexpr const char* kTarskSection = "TARSK";

// Value as written (after the rule's section fallback), cut to the table's
// maximum; "" when C has no section.
std::string SettingText(Setting s, const char* section = nullptr);
// Yes/no through IsYes.
bool SettingFlag(Setting s, const char* section = nullptr);
// Leading decimal (Number) or hexadecimal (Hex) digits; 0 when empty. For the
// B numbers 255 when the value is empty in both sections ("not configured").
uint32_t SettingNumber(Setting s, const char* section = nullptr);
// True when the key has a non-empty value under its rule.
bool SettingIsSet(Setting s, const char* section = nullptr);

constexpr uint32_t kNotConfigured = 255;

// Seconds to wait for a response: CommandTimeout, 120 when 0 or empty.
int CommandTimeoutSeconds(const char* section);
// The octet NullRemap names: two hexadecimal digits, non-zero; -1 for none.
int NullRemapOctet(const char* section);

enum class SmscCharset { Gsm, IA5, Latin1, Telstra };
// SMSCCharset: "IA5", "iso-8859-1" or "Telstra" (any case); anything else GSM.
SmscCharset SmscCharsetOf(const char* section);

// SMPP34Server, read at the first call of the process and kept.
bool SMPP34ServerOnce();

}  // namespace corvale
