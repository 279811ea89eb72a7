// An open file's first bytes mapped for reading, for as long as the object
// lives: a large request body kept on disk is read through it as text
// without being copied into memory. Used by the HTTP server's requests.
#pragma once

#include <cstddef>
#include <string_view>

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The first length bytes of fd (the file must hold them), read-only and
  // private: a later change of the file is not seen. Empty and false when
  // they cannot be mapped (errno tells why).
  [[nodiscard]] bool Map(int fd, size_t length);
  std::string_view View() const { return {static_cast<const char*>(data_), length_}; }

 private:
  void Unmap();
  void* data_ = nullptr;
  size_t length_ = 0;
};
