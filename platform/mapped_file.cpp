// Mapping a file's bytes for reading (see mapped_file.h).
#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

MappedFile::~MappedFile() { Unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

bool MappedFile::Map(int fd, size_t length) {
  Unmap();
  if (length == 0) return true;
  struct stat st {};
  // A shorter file would fault on the pages past its end.
  if (::fstat(fd, &st) != 0) return false;
  if (static_cast<unsigned long long>(st.st_size) < length) {
    errno = EINVAL;
    return false;
  }
  void* at = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) return false;
  (void)::madvise(at, length, MADV_SEQUENTIAL);  // a hint: read once, front to back
  data_ = at;
  length_ = length;
  return true;
}

void MappedFile::Unmap() {
  if (data_ != nullptr) (void)::munmap(data_, length_);
  data_ = nullptr;
  length_ = 0;
}
