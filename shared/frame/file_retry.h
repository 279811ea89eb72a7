// File reads and writes retried on a passing shortage of system resources.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// As read(2)/write(2) on a descriptor; write loops until all is written.
[[nodiscard]] long ReadFileWithRetry(int fd, void* buffer, size_t length);
[[nodiscard]] long WriteFileWithRetry(int fd, const void* data, size_t length);
// The same at a file offset, leaving the file position alone: a block
// rewritten in place costs no seek.
[[nodiscard]] long WriteFileAtWithRetry(int fd, const void* data, size_t length, off_t offset);
[[nodiscard]] long WriteFileString(int fd, const char* text);
// Whole-file helpers on top of them.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& out);
// Tests: the injector is asked before each attempt; a non-zero errno it
// returns is taken as that attempt's failure. nullptr turns it off.
using FileIoFaultInjector = int (*)(bool isWrite);
void SetFileIoFaultInjector(FileIoFaultInjector injector);
