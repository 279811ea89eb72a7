// The table of result texts. Most SMPP statuses read "ERROR: <description> -
// <name> (0xNN)"; a few have texts of their own.
#include "smpp/error_text.h"

#include <cstdio>

namespace corvale {
namespace {

// X(code, description, name): texts built as "ERROR: d - n (0xNN)".
#define CORVALE_SMPP_STATUSES(X)                                                   \
  X(0x01, "Message Length is invalid", "ESME_RINVMSGLEN")                          \
  X(0x02, "Command Length is invalid", "ESME_RINVCMDLEN")                          \
  X(0x03, "Invalid Command ID", "ESME_RINVCMDID")                                  \
  X(0x04, "Incorrect BIND Status for given command", "ESME_RINVBNDSTS")            \
  X(0x05, "ESME Already in Bound State", "ESME_RALYBND")                           \
  X(0x06, "Invalid Priority Flag", "ESME_RINVPRTFLG")                              \
  X(0x07, "Invalid Registered Delivery Flag", "ESME_RINVREGDLVFLG")                \
  X(0x08, "System Error", "ESME_RSYSERR")                                          \
  X(0x0A, "Invalid Source Address", "ESME_RINVSRCADR")                             \
  X(0x0B, "Invalid Dest Addr", "ESME_RINVDSTADR")                                  \
  X(0x0C, "Message ID is invalid", "ESME_RINVMSGID")                               \
  X(0x0D, "Bind Failed", "ESME_RBINDFAIL")                                         \
  X(0x0E, "Invalid Password", "ESME_RINVPASWD")                                    \
  X(0x11, "Cancel SM Failed", "ESME_RCANCELFAIL")                                  \
  X(0x13, "Replace SM Failed", "ESME_RREPLACEFAIL")                                \
  X(0x14, "Message Queue Full", "ESME_RMSGQFUL")                                   \
  X(0x15, "Invalid Service Type", "ESME_RINVSERTYP")                               \
  X(0x33, "Invalid number of destinations", "ESME_RINVNUMDESTS")                   \
  X(0x34, "Invalid Distribution List name", "ESME_RINVDLNAME")                     \
  X(0x40, "Destination flag is invalid (submit_multi)", "ESME_RINVDESTFLAG")       \
  X(0x43, "Invalid esm_class field data", "ESME_RINVESMCLASS")                     \
  X(0x44, "Cannot Submit to Distribution List", "ESME_RCNTSUBDL")                  \
  X(0x45, "submit_sm or submit_multi failed", "ESME_RSUBMITFAIL")                  \
  X(0x48, "Invalid Source address TON", "ESME_RINVSRCTON")                         \
  X(0x49, "Invalid Source address NPI", "ESME_RINVSRCNPI")                         \
  X(0x50, "Invalid Destination address TON", "ESME_RINVDSTTON")                    \
  X(0x51, "Invalid Destination address NPI", "ESME_RINVDSTNPI")                    \
  X(0x53, "Invalid system_type field", "ESME_RINVSYSTYP")                          \
  X(0x54, "Invalid replace_if_present flag", "ESME_RINVREPFLAG")                   \
  X(0x55, "Invalid number of messages", "ESME_RINVNUMMSGS")                        \
  X(0x58, "Throttling error (ESME has exceeded allowed message limits)", "ESME_RTHROTTLED") \
  X(0x61, "Invalid Scheduled Delivery Time", "ESME_RINVSCHED")                     \
  X(0x62, "Invalid message validity period (Expiry time)", "ESME_RINVEXPIRY")      \
  X(0x63, "Predefined Message Invalid or Not Found", "ESME_RINVDFTMSGID")          \
  X(0x64, "ESME Receiver Temporary App Error Code", "ESME_RX_T_APPN")              \
  X(0x65, "ESME Receiver Permanent App Error Code", "ESME_RX_P_APPN")              \
  X(0x66, "ESME Receiver Reject Message Error Code", "ESME_RX_R_APPN")             \
  X(0x67, "query_sm request failed", "ESME_RQUERYFAIL")                            \
  X(0xC0, "Error in the optional part of the PDU Body.", "ESME_RINVOPTPARSTREAM")  \
  X(0xC1, "Optional Parameter not allowed", "ESME_ROPTPARNOTALLWD")                \
  X(0xC3, "Expected Optional Parameter missing", "ESME_RMISSINGOPTPARAM")          \
  X(0xC4, "Invalid Optional Parameter Value", "ESME_RINVOPTPARAMVAL")              \
  X(0xFE, "Delivery Failure (used for data_sm_resp)", "ESME_RDELIVERYFAILURE")

struct ErrorRow {
  int code;
  const char* text;
};

constexpr ErrorRow kErrors[] = {
    {0, "Ok"},
    {-1, "ERROR: Unable to connect to server"},
    {-2, "ERROR: TCP/IP Error sending data to server"},
    {-3, "ERROR: Timeout waiting for response from server or lost connection"},
    {0x12, "ERROR: Reserved 0x12"},
    {0x0F, "ERROR: Invalid username/system id - ESME_RINVSYSID (0x0F)"},
    {0x42, "ERROR: Invalid 'submit with replace' request - ESME_RINVSUBREP (0x42)"},
    {0xC2, "ERROR: Invalid Parameter Length - ESME_RINVPARLEN (0xC2)"},
};

}  // namespace

const char* ErrorText(int code) {
  for (const ErrorRow& row : kErrors) {
    if (row.code == code) return row.text;
  }
  switch (code) {
#define CORVALE_STATUS_CASE(value, description, name) \
  case value: {                                       \
    static char text[160];                            \
    static const int made = std::snprintf(text, sizeof text, "ERROR: %s - %s (0x%02X)", description, name, value); \
    (void)made;                                       \
    return text;                                      \
  }
    CORVALE_SMPP_STATUSES(CORVALE_STATUS_CASE)
#undef CORVALE_STATUS_CASE
  }
  thread_local char providerText[64];
  std::snprintf(providerText, sizeof providerText, "ERROR: SMS Provider Specific Error Code 0x%08X",
                static_cast<unsigned>(code));
  return providerText;
}

}  // namespace corvale
