// Texts of Corvale's results: the library's own codes and SMPP 3.4's
// command_status values, for SMPPErrorText.
#pragma once

namespace corvale {

// A constant text for known codes; otherwise the provider-specific form,
// formatted into an area of the calling thread (valid until its next call).
const char* ErrorText(int code);

}  // namespace corvale
