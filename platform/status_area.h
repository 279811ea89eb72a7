// Named status areas: small shared-memory blocks a service publishes its state
// in ("QIV_TARSK_ShMem", "QIV_PAVO_ShMem") and other programs read or poke.
// Used by the gateway and centre main routines and the configuration program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

// Failed: the area could not be created; MapFailed: created, but it could not
// be mapped into this process (the object is removed again).
enum class StatusAreaResult { Created, AlreadyActive, Failed, MapFailed };

// One mapping of an area. The owner (the service) holds an flock on
// "<lockDirectory><name>.LCK" for as long as the area lives; the lock dies
// with the process, so a crashed owner never blocks the next start, and
// "already active" is decided by that lock alone, never by the area existing.
// The shared-memory object is named after the area and the lock directory,
// so installations (and tests) with different data folders never meet:
// /dev/shm/<name>.<16 hex digits>, the digits the 64-bit FNV-1a hash of the
// directory's real path (ObjectName). Area and lock file are mode 0660: the
// owner's user and group read and write them, nobody else.
class StatusArea {
 public:
  StatusArea() = default;
  ~StatusArea();
  StatusArea(StatusArea&& other) noexcept;
  StatusArea& operator=(StatusArea&& other) noexcept;
  StatusArea(const StatusArea&) = delete;
  StatusArea& operator=(const StatusArea&) = delete;

  // The owner: takes the lock and creates the object anew (one a crashed
  // owner left behind is removed first), all bytes zero. error (errno) is set
  // on Failed and MapFailed. A mapping opened earlier does not follow to the new object:
  // readers open the area again after the service was restarted.
  [[nodiscard]] StatusAreaResult Create(const std::string& name, size_t size, const std::string& lockDirectory,
                                        int* error = nullptr);
  // Another program: maps the area of a running owner, at least size bytes.
  // False when no owner holds it (never started, stopped, or died).
  [[nodiscard]] bool Open(const std::string& name, size_t size, const std::string& lockDirectory, int* error = nullptr);
  // Unmaps; the owner also removes the object and drops the lock.
  void Close();

  bool valid() const { return base_ != nullptr; }
  size_t size() const { return size_; }
  // Single bytes, read and written atomically (other processes change them).
  uint8_t Get(size_t index) const;
  void Set(size_t index, uint8_t value);
  uint8_t* data() { return base_; }

  // True while some process owns the area (holds its lock).
  static bool IsActive(const std::string& name, const std::string& lockDirectory);
  // Removes a left-over object of a crashed owner (tests, clean-up).
  static void Remove(const std::string& name, const std::string& lockDirectory);
  // The POSIX shared-memory name used for an area.
  static std::string ObjectName(const std::string& name, const std::string& lockDirectory);

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  bool owner_ = false;
  std::string objectName_;
  UniqueFd lock_;
};
