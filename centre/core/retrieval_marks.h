// A phone's retrieval of a stored message, or a web visitor's opening of a
// message announced by text, marked once in the status file or pending
// record: the accounting events, the retrieval counter and the MM4 delivery
// report to a sender who asked for one. Called by the centre's retrieval web
// server and by the HTTP handler that serves phones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The size (low 32 bits) of the regular file at path, taken literally (no
// wildcards) and never through a link; 0 when there is none.
uint32_t GetFileSizeByName(const std::string& path);

// messagePath: "yyyymmdd/hh/N" with ".MMS", ".WML" or ".HTM" or none; a text
// of any other form names no message. sender receives [Message] Sender (up
// to 249 characters), empty when the message has no status file.
// The recipient's "Pending" becomes "Delivered" under the file's lock, so
// of two retrievals at once only one reports and charges.
void MarkMessageRetrieved(std::string_view messagePath, std::string_view recipient, std::string* sender,
                          std::string_view requestBuffer);

// The same for a pending record ("NN/NN/xxxxxx"): its [Message] Status
// marked, no counter, no request, size 0. recipient and sender receive the
// record's (up to 249 characters each).
void MarkMmsSmsMessageRetrieved(std::string_view recordName, std::string* recipient, std::string* sender);
