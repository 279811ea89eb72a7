// Binding of the libraries the programs load by name at run time. Each
// library is bound once per process; a missing library, or one that lacks a
// required entry point, counts as absent and the features needing it are off.
#pragma once

#include <atomic>
#include <mutex>
#include <span>

// Loads lib<name>.so from the running program's folder, else through the
// normal search path. Returns the dlopen handle or nullptr.
void* LoadLibraryByName(const char* name);
void* LibrarySymbol(void* handle, const char* symbol);

// ---- Tables of entry points --------------------------------------------------
// Each library's table belongs to the lowest layer of its callers (Halvec's to
// shared/http, Orbell's and Dunmer's to shared/frame, the protocol
// libraries' to their link kinds).
// One entry point to look up: its name, where its address goes, and whether
// the library counts as absent without it.
struct EntryPoint {
  const char* name;
  void** slot;
  bool required;
};
// Loads lib<name>.so and fills every slot; when a required entry point is
// missing the library is unloaded, every slot (optional ones too) is cleared
// and nullptr returned. Not bound-once by itself: callers keep the result.
void* BindLibrary(const char* name, std::span<const EntryPoint> entries);
// Releases a library BindLibrary loaded (nullptr: nothing).
void UnloadLibrary(void* handle);
// The row of a table of entry points for field of the table api.
#define LIBRARY_ENTRY(api, field, required) EntryPoint{#field, reinterpret_cast<void**>(&(api).field), required}

// A table of entry points bound once per process: the first Bind loads the
// library and fills the table (under std::call_once), every later call
// returns that first result. Readers take the table without a lock.
template <class Api>
class LibraryTable {
 public:
  // entriesOf(table) lists the table's entry points (LIBRARY_ENTRY rows).
  template <class EntriesOf>
  const Api* Bind(const char* name, EntriesOf entriesOf) {
    std::call_once(once_, [&] {
      const auto entries = entriesOf(table_);
      if (BindLibrary(name, entries)) bound_.store(&table_);
    });
    return bound_.load();
  }
  // The bound table; nullptr before the first Bind, or when the library is absent.
  const Api* Get() const { return bound_.load(); }

 private:
  Api table_{};
  std::atomic<const Api*> bound_{nullptr};
  std::once_flag once_;
};
