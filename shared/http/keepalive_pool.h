// Pools of kept-alive client connections for the callback requests: the
// text-message accounting callback (gateway and centre), the centre's
// multimedia accounting callback and its routing callback.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "outside/halvec/halvec.h"
#include "platform/unique_fd.h"

// A first-in first-out list of connected sockets and their SSL sessions (or
// 0). A connection taken out belongs to the taking thread until it is put
// back; a connection that is no longer usable is ended, never pooled.
class KeepAlivePool {
 public:
  KeepAlivePool() = default;
  ~KeepAlivePool() { Clear(); }
  KeepAlivePool(const KeepAlivePool&) = delete;
  KeepAlivePool& operator=(const KeepAlivePool&) = delete;

  // Takes the oldest usable entry (ending the unusable ones met on the way);
  // traces under tag. 1 with socket and session filled, 0 (socket empty,
  // session 0) when the pool has none.
  int Get(UniqueFd& socket, HalvecSession& session, const char* tag);
  // Appends the connection (one that died meanwhile is ended by the Get that
  // meets it). Without a socket only the session is ended.
  void Put(UniqueFd socket, HalvecSession session);
  // Ends every pooled connection (at shutdown).
  void Clear();
  size_t Size();

 private:
  std::mutex lock_;
  std::deque<std::pair<UniqueFd, HalvecSession>> entries_;
};

// Ends a connection: its SSL session (when there is one and SSL is usable)
// and the socket.
void EndKeptConnection(UniqueFd socket, HalvecSession session);

// The three pools of the process.
KeepAlivePool& SmsAccountingKeepAlivePool();
KeepAlivePool& MmsAccountingKeepAlivePool();
KeepAlivePool& MmsRoutingKeepAlivePool();

// The gateway's names for the text-message pool (traced as
// "GetAccountingKeepAlive").
[[nodiscard]] int GetAccountingKeepAlive(UniqueFd* socket, HalvecSession* session);
void PutAccountingKeepAlive(UniqueFd socket, HalvecSession session);
// The centre's names, one pair per pool (traced under the Get name).
[[nodiscard]] int GetSmsAccountingKeepAlive(UniqueFd* socket, HalvecSession* session);
[[nodiscard]] int GetMmsAccountingKeepAlive(UniqueFd* socket, HalvecSession* session);
[[nodiscard]] int GetMmsRoutingKeepAlive(UniqueFd* socket, HalvecSession* session);
void PutSmsAccountingKeepAlive(UniqueFd socket, HalvecSession session);
void PutMmsAccountingKeepAlive(UniqueFd socket, HalvecSession session);
void PutMmsRoutingKeepAlive(UniqueFd socket, HalvecSession session);
// Empties all three pools.
void ClearKeepAlivePools();
