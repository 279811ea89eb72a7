// The multimedia users and their aliases: records kept whole, keyed by name
// without regard to case, listed in name order.
#include "outside/pavodll/pavodll.h"
#include "outside/pavodll/pavodll_store.h"

using pavodll::Text;
using pavodll::TheStore;

extern "C" {

int PavoFindUserRecord(const char* name, MMSUserRecord* record) {
  // A null name becomes empty text, which FindRecord refuses. Names match without regard to case,
  // and the record is zero-filled past the stored bytes.
  return pavodll::FindRecord("mms_users", Text(name), record, sizeof(MMSUserRecord)) ? 1 : 0;
}

int PavoAddUser(const MMSUserRecord* record) {
  if (record == nullptr) return 0;
  // The key is taken from the record's own userName field, so a field with no NUL inside its width
  // is refused.
  std::string_view name = pavodll::FieldName(record->userName, sizeof record->userName);
  return pavodll::PutRecord("mms_users", name, record, sizeof *record) ? 1 : 0;
}

int PavoDeleteUser(const char* name) { return pavodll::DeleteRow("mms_users", "name", Text(name)) ? 1 : 0; }

int PavoGetUserCount(void) {
  auto& store = TheStore();
  auto guard = store.Lock();
  dorvane::Statement count(store.Connection(), "SELECT COUNT(*) FROM mms_users");
  // A failed query counts as zero users.
  return count.Step() == SQLITE_ROW ? static_cast<int>(count.Int(0)) : 0;
}

int PavoOpenUserFile(PavoFileHandle* handle, uint32_t access) {
  if (handle == nullptr) return 0;
  *handle = (access & PAVO_FILE_READ) ? pavodll::OpenList("mms_users") : nullptr;
  return *handle ? 1 : 0;
}

int PavoGetUserRecord(PavoFileHandle handle, int index, MMSUserRecord* record) {
  MMSUserRecord row;
  // Reads into a local row, so a null record still reports whether the index exists, and the
  // caller's record is untouched on failure.
  if (!pavodll::GetListed(static_cast<pavodll::OrderedWindow*>(handle), index, &row)) return 0;
  if (record) *record = row;
  return 1;
}

void PavoCloseUserFile(PavoFileHandle handle) { delete static_cast<pavodll::OrderedWindow*>(handle); }

// The store needs no conversion.
int PavoMigrateUserDB(void) { return 1; }

int PavoFindAlias(const char* alias, char* userOut, size_t userSize) {
  // Clears the output first, so a miss or an empty alias leaves the caller an empty string.
  pavodll::CopyOut({}, userOut, userSize);
  if (Text(alias).empty()) return 0;
  auto& store = TheStore();
  auto guard = store.Lock();
  dorvane::Statement find(store.Connection(), "SELECT user FROM mms_aliases WHERE alias = ?1");
  find.Bind(1, Text(alias));
  if (find.Step() != SQLITE_ROW) return 0;
  pavodll::CopyOut(find.Text(0), userOut, userSize);
  return 1;
}

int PavoAddAlias(const char* alias, const char* user) {
  if (Text(alias).empty() || Text(user).empty()) return 0;
  auto& store = TheStore();
  auto guard = store.Lock();
  // REPLACE repoints an existing alias, even one spelled in another case, to the new user.
  dorvane::Statement add(store.Connection(), "INSERT OR REPLACE INTO mms_aliases(alias, user) VALUES(?1, ?2)");
  add.Bind(1, Text(alias)).Bind(2, Text(user));
  // Counted as a write so the store's generation moves and open list windows read again.
  store.NoteWrite();
  return add.Step() == SQLITE_DONE ? 1 : 0;
}

// Deletes by the alias column; false when no alias matched.
int PavoDeleteAlias(const char* alias) { return pavodll::DeleteRow("mms_aliases", "alias", Text(alias)) ? 1 : 0; }

}  // extern "C"
