// The program title: the version banner that stands in the gateway's messages
// and in the User-Agent of every HTTP request the programs send.
#pragma once

inline constexpr const char* kProductTitle = "Qiv SMS/MMS Gateway v2026.12.12";
