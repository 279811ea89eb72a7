// Pools of kept-alive client connections of the accounting and routing
// callbacks, shared by every thread of the gateway or the centre.
#include "shared/http/keepalive_pool.h"

#include "shared/http/http_connection.h"
#include "shared/http/http_ssl.h"
#include "shared/frame/trace_log.h"

void EndKeptConnection(UniqueFd socket, HalvecSession session) {
  FreeSession(session);
  socket.reset();  // the session first: it may still write its close alert
}

int KeepAlivePool::Get(UniqueFd& socket, HalvecSession& session, const char* tag) {
  socket.reset();
  session = nullptr;
  for (;;) {
    std::pair<UniqueFd, HalvecSession> entry;
    {
      std::lock_guard guard(lock_);
      if (entries_.empty()) return 0;
      entry = std::move(entries_.front());
      entries_.pop_front();
    }
    // The test and the close run outside the lock: they are system calls on a
    // connection no other thread can reach any more.
    if (IsSocketAlive(entry.first.get())) {
      WriteDebugLog(tag, "Re-using keep-alive socket");
      socket = std::move(entry.first);
      session = entry.second;
      return 1;
    }
    WriteDebugLog(tag, "Closing keep-alive socket");
    EndKeptConnection(std::move(entry.first), entry.second);
  }
}

void KeepAlivePool::Put(UniqueFd socket, HalvecSession session) {
  if (!socket) {
    FreeSession(session);
    return;
  }
  // Not tested here: Get tests every connection before it hands one out, so
  // a test on the way in would cost each callback one more system call.
  try {
    std::lock_guard guard(lock_);
    entries_.emplace_back(std::move(socket), session);
  } catch (const std::bad_alloc&) {
    EndKeptConnection(std::move(socket), session);
  }
}

void KeepAlivePool::Clear() {
  std::deque<std::pair<UniqueFd, HalvecSession>> all;
  {
    std::lock_guard guard(lock_);
    all.swap(entries_);
  }
  for (auto& [s, session] : all) EndKeptConnection(std::move(s), session);
}

size_t KeepAlivePool::Size() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

// Never destroyed: a thread may still put a connection back while the
// process ends.
KeepAlivePool& SmsAccountingKeepAlivePool() {
  static KeepAlivePool* pool = new KeepAlivePool;
  return *pool;
}
KeepAlivePool& MmsAccountingKeepAlivePool() {
  static KeepAlivePool* pool = new KeepAlivePool;
  return *pool;
}
KeepAlivePool& MmsRoutingKeepAlivePool() {
  static KeepAlivePool* pool = new KeepAlivePool;
  return *pool;
}

namespace {
int GetFrom(KeepAlivePool& pool, UniqueFd* socket, HalvecSession* session, const char* tag) {
  if (socket == nullptr || session == nullptr) return 0;  // nowhere to hand a connection
  return pool.Get(*socket, *session, tag);
}
}  // namespace

int GetAccountingKeepAlive(UniqueFd* socket, HalvecSession* session) {
  return GetFrom(SmsAccountingKeepAlivePool(), socket, session, "GetAccountingKeepAlive");
}
void PutAccountingKeepAlive(UniqueFd socket, HalvecSession session) { SmsAccountingKeepAlivePool().Put(std::move(socket), session); }

int GetSmsAccountingKeepAlive(UniqueFd* socket, HalvecSession* session) {
  return GetFrom(SmsAccountingKeepAlivePool(), socket, session, "GetSmsAccountingKeepAlive");
}
int GetMmsAccountingKeepAlive(UniqueFd* socket, HalvecSession* session) {
  return GetFrom(MmsAccountingKeepAlivePool(), socket, session, "GetMmsAccountingKeepAlive");
}
int GetMmsRoutingKeepAlive(UniqueFd* socket, HalvecSession* session) {
  return GetFrom(MmsRoutingKeepAlivePool(), socket, session, "GetMmsRoutingKeepAlive");
}
void PutSmsAccountingKeepAlive(UniqueFd socket, HalvecSession session) { SmsAccountingKeepAlivePool().Put(std::move(socket), session); }
void PutMmsAccountingKeepAlive(UniqueFd socket, HalvecSession session) { MmsAccountingKeepAlivePool().Put(std::move(socket), session); }
void PutMmsRoutingKeepAlive(UniqueFd socket, HalvecSession session) { MmsRoutingKeepAlivePool().Put(std::move(socket), session); }

void ClearKeepAlivePools() {
  SmsAccountingKeepAlivePool().Clear();
  MmsAccountingKeepAlivePool().Clear();
  MmsRoutingKeepAlivePool().Clear();
}
