// The texts of the codes Talvorn returns: the CIMD2 error codes (parameter
// 900) and the library's own negative ones.
#pragma once

namespace talvorn {

constexpr int kNoConnection = -1;
constexpr int kSendFailed = -2;
constexpr int kNoResponse = -3;

// Static text for any code.
const char* ErrorText(int code);

}  // namespace talvorn
