// The SyncML 1.1 compiler (SyncML to WBXML with the SyncML and MetInf code
// pages), so that a synchronisation message can be pushed to a phone. Used by
// the push proxy, the XML settings request and push message construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The compiler call of wbxml_compiler.h.
size_t SyncMLCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                     bool utf8Output, std::string_view baseURL, int* inputCodePage);
