// The table of result texts. The named SMPP statuses of smpp/status.h read
// "ERROR: <description> - <name> (0xNN)"; a few codes have texts of their own.
#include "smpp/error_text.h"

#include <cstdio>

#include "smpp/status.h"

namespace corvale {
namespace {

struct ErrorRow {
  int code;
  const char* text;
};

constexpr ErrorRow kErrors[] = {
    {0, "Ok"},
    {-1, "ERROR: Unable to connect to server"},
    {-2, "ERROR: TCP/IP Error sending data to server"},
    {-3, "ERROR: Timeout waiting for response from server or lost connection"},
    {-4, "ERROR: Not sent - the gateway could not fit the request into one SMPP PDU (see SMPPDEBUG.LOG)"},
    {0x12, "ERROR: Reserved 0x12"},
};

}  // namespace

const char* ErrorText(int code) {
  for (const ErrorRow& row : kErrors) {
    if (row.code == code) return row.text;
  }
  switch (code) {
#define CORVALE_STATUS_CASE(name, value, description) \
  case name:                                          \
    return "ERROR: " description " - " #name " (" #value ")";
    CORVALE_STATUSES(CORVALE_STATUS_CASE)
#undef CORVALE_STATUS_CASE
  }
  thread_local char providerText[64];
  std::snprintf(providerText, sizeof providerText, "ERROR: SMS Provider Specific Error Code 0x%08X",
                static_cast<unsigned>(code));
  return providerText;
}

}  // namespace corvale
