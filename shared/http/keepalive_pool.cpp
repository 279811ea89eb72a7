// Pools of kept-alive client connections of the accounting and routing
// callbacks, shared by every thread of the gateway or the centre.
#include "shared/http/keepalive_pool.h"

#include <unistd.h>

#include "shared/http/http_connection.h"
#include "shared/http/http_ssl.h"
#include "shared/frame/trace_log.h"

void EndKeptConnection(int socket, HalvecSession session) {
  FreeSession(session);
  if (socket >= 0) close(socket);
}

int KeepAlivePool::Get(int& socket, HalvecSession& session, const char* tag) {
  socket = -1;
  session = nullptr;
  for (;;) {
    std::pair<int, HalvecSession> entry;
    {
      std::lock_guard guard(lock_);
      if (entries_.empty()) return 0;
      entry = entries_.front();
      entries_.pop_front();
    }
    // The test and the close run outside the lock: they are system calls on a
    // connection no other thread can reach any more.
    if (IsSocketAlive(entry.first)) {
      WriteDebugLog(tag, "Re-using keep-alive socket");
      socket = entry.first;
      session = entry.second;
      return 1;
    }
    WriteDebugLog(tag, "Closing keep-alive socket");
    EndKeptConnection(entry.first, entry.second);
  }
}

void KeepAlivePool::Put(int socket, HalvecSession session) {
  if (socket < 0) {
    FreeSession(session);
    return;
  }
  if (!IsSocketAlive(socket)) {
    EndKeptConnection(socket, session);
    return;
  }
  try {
    std::lock_guard guard(lock_);
    entries_.emplace_back(socket, session);
  } catch (const std::bad_alloc&) {
    EndKeptConnection(socket, session);
  }
}

void KeepAlivePool::Clear() {
  std::deque<std::pair<int, HalvecSession>> all;
  {
    std::lock_guard guard(lock_);
    all.swap(entries_);
  }
  for (auto& [s, session] : all) EndKeptConnection(s, session);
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
int GetFrom(KeepAlivePool& pool, int* socket, HalvecSession* session, const char* tag) {
  if (socket == nullptr || session == nullptr) return 0;  // nowhere to hand a connection
  return pool.Get(*socket, *session, tag);
}
}  // namespace

int GetAccountingKeepAlive(int* socket, HalvecSession* session) {
  return GetFrom(SmsAccountingKeepAlivePool(), socket, session, "GetAccountingKeepAlive");
}
void PutAccountingKeepAlive(int socket, HalvecSession session) { SmsAccountingKeepAlivePool().Put(socket, session); }

int GetSmsAccountingKeepAlive(int* socket, HalvecSession* session) {
  return GetFrom(SmsAccountingKeepAlivePool(), socket, session, "GetSmsAccountingKeepAlive");
}
int GetMmsAccountingKeepAlive(int* socket, HalvecSession* session) {
  return GetFrom(MmsAccountingKeepAlivePool(), socket, session, "GetMmsAccountingKeepAlive");
}
int GetMmsRoutingKeepAlive(int* socket, HalvecSession* session) {
  return GetFrom(MmsRoutingKeepAlivePool(), socket, session, "GetMmsRoutingKeepAlive");
}
void PutSmsAccountingKeepAlive(int socket, HalvecSession session) { SmsAccountingKeepAlivePool().Put(socket, session); }
void PutMmsAccountingKeepAlive(int socket, HalvecSession session) { MmsAccountingKeepAlivePool().Put(socket, session); }
void PutMmsRoutingKeepAlive(int socket, HalvecSession session) { MmsRoutingKeepAlivePool().Put(socket, session); }

void ClearKeepAlivePools() {
  SmsAccountingKeepAlivePool().Clear();
  MmsAccountingKeepAlivePool().Clear();
  MmsRoutingKeepAlivePool().Clear();
}
