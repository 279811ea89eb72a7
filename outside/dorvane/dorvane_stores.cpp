// The SMSC message-id store (which local message an SMSC's id or a modem's
// reference belongs to, for delivery receipts) and the list of MMS
// notifications already received, both in SQLite in the private data folder.
// Used by the link threads, the SMPP library and the HTTP interface.
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/dorvane_internal.h"
#include "outside/dorvane/dorvane_sqlite.h"

namespace {

// stored_at (seconds since 1970) is indexed for the hourly purge.
constexpr char kMessageIdSchema[] =
    "CREATE TABLE IF NOT EXISTS smsc_message_ids("
    " link TEXT NOT NULL COLLATE NOCASE,"
    " smsc_id TEXT NOT NULL,"
    " local_id TEXT NOT NULL,"
    " submit_user TEXT NOT NULL,"
    " sender TEXT NOT NULL,"
    " recipient TEXT NOT NULL,"
    " submit_time TEXT NOT NULL,"
    " stored_at INTEGER NOT NULL,"
    " PRIMARY KEY(link, smsc_id));"
    "CREATE INDEX IF NOT EXISTS smsc_message_ids_age ON smsc_message_ids(stored_at);";

constexpr char kNotificationSchema[] =
    "CREATE TABLE IF NOT EXISTS mms_notifications("
    " link TEXT NOT NULL COLLATE NOCASE,"
    " content_location TEXT NOT NULL,"
    " stored_at INTEGER NOT NULL,"
    " PRIMARY KEY(link, content_location));"
    "CREATE INDEX IF NOT EXISTS mms_notifications_age ON mms_notifications(stored_at);";

constexpr size_t kTextOut = 256;  // each text output of the message-id reads
constexpr size_t kTimeOut = 32;   // the submit time output

// One connection per store and process, opened at first use.
struct Store {
  const char* file;
  const char* schema;
  std::mutex lock;  // guards db and every use of it
  dorvane::Database db;

  sqlite3* Connection() {
    if (sqlite3* open = db.Get()) return open;
    if (!db.Open(GetPrivateDataDirectory() + file, schema, false)) return nullptr;
    return db.Get();
  }
  // A statement run for every message: prepared once per connection.
  sqlite3_stmt* Kept(const char* sql) { return Connection() != nullptr ? db.Kept(sql) : nullptr; }
};

Store& MessageIds() {
  static Store* store = new Store{"SMSCMSGID.DB", kMessageIdSchema, {}, {}};  // lives as long as the process
  return *store;
}
Store& Notifications() {
  static Store* store = new Store{"MMSNOTIFY.DB", kNotificationSchema, {}, {}};
  return *store;
}

std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

std::string LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[kTimeOut];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

int LookUp(const char* link, const char* smscId, char* localIdOut, char* submitUserOut, char* senderOut,
           char* recipientOut, char* submitTimeOut) {
  if (link == nullptr || smscId == nullptr || *smscId == '\0') return 0;
  Store& store = MessageIds();
  std::lock_guard guard(store.lock);
  dorvane::Statement get(store.Kept("SELECT local_id, submit_user, sender, recipient, submit_time FROM smsc_message_ids"
                                    " WHERE link = ?1 AND smsc_id = ?2"));
  get.Bind(1, Text(link)).Bind(2, Text(smscId));
  if (get.Step() != SQLITE_ROW) return 0;
  dorvane::CopyOut(get.Text(0), localIdOut, kTextOut);
  dorvane::CopyOut(get.Text(1), submitUserOut, kTextOut);
  dorvane::CopyOut(get.Text(2), senderOut, kTextOut);
  dorvane::CopyOut(get.Text(3), recipientOut, kTextOut);
  dorvane::CopyOut(get.Text(4), submitTimeOut, kTimeOut);
  return 1;
}

// One batch of the purge: its own short statement, so a look-up waits for at
// most one batch. sql deletes the rows of ?2 stored before ?1.
int Purge(Store& store, const char* sql, int64_t cutoff, int limit) {
  if (limit <= 0) return 0;
  std::lock_guard guard(store.lock);
  sqlite3* db = store.Connection();
  dorvane::Statement purge(db, sql);
  purge.Bind(1, cutoff).Bind(2, static_cast<int64_t>(limit));
  if (purge.Step() != SQLITE_DONE) return -1;
  return sqlite3_changes(db);
}

}  // namespace

namespace dorvane {
void ResetStores() {
  for (Store* store : {&MessageIds(), &Notifications()}) {
    std::lock_guard guard(store->lock);
    store->db.Close();
  }
}
}  // namespace dorvane

// A second mapping under the same link and id replaces the first: modem
// references wrap around, and the newest message is the one a receipt is for.
int SMSCMessageIdAdd(const char* link, const char* smscId, const char* localId, const char* submitUser,
                     const char* sender, const char* recipient) {
  if (link == nullptr || smscId == nullptr || *smscId == '\0') return 0;
  Store& store = MessageIds();
  std::lock_guard guard(store.lock);
  dorvane::Statement add(store.Kept("INSERT OR REPLACE INTO smsc_message_ids(link, smsc_id, local_id, submit_user, sender,"
                                    " recipient, submit_time, stored_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  add.Bind(1, Text(link)).Bind(2, Text(smscId)).Bind(3, Text(localId)).Bind(4, Text(submitUser));
  add.Bind(5, Text(sender)).Bind(6, Text(recipient)).Bind(7, LocalTimeNow());
  add.Bind(8, static_cast<int64_t>(std::time(nullptr)));
  return add.Step() == SQLITE_DONE ? 1 : 0;
}

int SMSCMessageIdGet2(const char* link, const char* smscId, char* localIdOut, char* submitUserOut, char* senderOut,
                      char* recipientOut, char* submitTimeOut) {
  return LookUp(link, smscId, localIdOut, submitUserOut, senderOut, recipientOut, submitTimeOut);
}

// The modem links store their mapping with the key ("%02X-" and the tail of
// the recipient, or time stamp "-" tail) as the SMSC id, so the key is looked
// up exactly where Get2 looks up an SMSC's id.
int SMSCMessageIdGet(const char* link, const char* key, char* localIdOut, char* submitUserOut, char* senderOut,
                     char* recipientOut) {
  return LookUp(link, key, localIdOut, submitUserOut, senderOut, recipientOut, nullptr);
}

int MMSNotificationExist(const char* link, const char* contentLocation) {
  if (link == nullptr || contentLocation == nullptr) return 0;
  Store& store = Notifications();
  std::lock_guard guard(store.lock);
  dorvane::Statement exist(store.Connection(),
                           "SELECT 1 FROM mms_notifications WHERE link = ?1 AND content_location = ?2");
  exist.Bind(1, Text(link)).Bind(2, Text(contentLocation));
  return exist.Step() == SQLITE_ROW ? 1 : 0;
}

int MMSNotificationAdd(const char* link, const char* contentLocation) {
  if (link == nullptr || contentLocation == nullptr || *contentLocation == '\0') return 0;
  Store& store = Notifications();
  std::lock_guard guard(store.lock);
  dorvane::Statement add(store.Connection(),
                         "INSERT OR IGNORE INTO mms_notifications(link, content_location, stored_at)"
                         " VALUES(?1, ?2, ?3)");
  add.Bind(1, Text(link)).Bind(2, Text(contentLocation)).Bind(3, static_cast<int64_t>(std::time(nullptr)));
  return add.Step() == SQLITE_DONE ? 1 : 0;
}

int SMSCMessageIdPurge(int64_t cutoff, int limit) {
  return Purge(MessageIds(),
               "DELETE FROM smsc_message_ids WHERE rowid IN"
               " (SELECT rowid FROM smsc_message_ids WHERE stored_at < ?1 LIMIT ?2)",
               cutoff, limit);
}

int MMSNotificationPurge(int64_t cutoff, int limit) {
  return Purge(Notifications(),
               "DELETE FROM mms_notifications WHERE rowid IN"
               " (SELECT rowid FROM mms_notifications WHERE stored_at < ?1 LIMIT ?2)",
               cutoff, limit);
}

