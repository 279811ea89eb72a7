// What a finally failed message leaves behind: its ".ERR" copy beside the
// queue file and the failure receipt for its sender. Used by the outcome
// recording of the link thread and by segment joining.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Copies the open queue file byte for byte beside it as ".ERR" (replacing an
// older copy) unless [TARSK] ErrorQRetainDays is 0, and waits until the copy
// is durable. The file position is kept. False when a wanted copy could not
// be written or synced.
[[nodiscard]] bool SaveFailedMessageCopy(int fd, const std::string& path);
std::string FailedCopyPath(const std::string& path);

// The receipt text of a failure receipt ("id:... stat:REJECTD err:%03X text:...").
std::string FormatFailureReceiptText(std::string_view id, time_t submitTime, time_t now, int failureCode,
                                     std::string_view data);
// Writes the failure receipt (".REC" in the inbound directory) for the queue
// file at path, durable before it returns; logs it and counts it. Returns the
// receipt's path, empty when it could not be written.
std::string WriteFailureReceipt(const std::string& path, std::string_view link, std::string_view submitUser,
                                std::string_view sender, std::string_view phoneNumber, int failureCode,
                                std::string_view data);
