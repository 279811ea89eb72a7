// The texts of the codes Brevik returns: the UCP/EMI error codes and the
// library's own negative ones.
#pragma once

namespace brevik {

constexpr int kNoConnection = -1;
constexpr int kSendFailed = -2;
constexpr int kNoResponse = -3;

// Static text for any code.
const char* ErrorText(int code);

}  // namespace brevik
