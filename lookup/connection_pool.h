// A node's bound directory connections, kept between messages and told apart by the
// generation of the node's connection settings they were bound under.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "node/node_context.h"
#include "rules/ldap_holders.h"
#include "rules/node_clocks.h"

namespace ostrel {

// What a connection was opened and bound under. The pool compares these and never holds the
// password or anything it could be read back from.
struct ConnectionOrigin {
  uint64_t generation;  // the node's connection settings generation
  uint64_t refusals;    // the pool's count of refused binds when it was bound
  long long openedAt;   // when it was bound: seconds on the monotonic clock
};

// A free connection in the pool.
struct KeptConnection {
  KeptConnection *next;
  LDAP *handle;
  ConnectionOrigin origin;
  long long idleSince;  // seconds on the monotonic clock
};

// One per node context, shared by every thread that runs the node. The lock guards only the
// list and is never held across directory traffic or an unbind.
struct ConnectionPool {
  std::mutex lock;
  KeptConnection *freeHead = nullptr;  // the most recently given back first
  std::atomic<int> freeCount{0};       // written under the lock, read without it
  uint64_t generation = 0;             // of every free connection; under the lock
  // Binds the directory refused: a connection bound before the last one is never kept.
  std::atomic<uint64_t> refusals{0};
};

// A connection idle longer than this is closed rather than used: servers and firewalls
// drop idle connections silently, and a minute keeps the risk small.
enum : long long { IDLE_LIMIT_SECONDS = 60 };

// How many connections the pool keeps, and for how long at most (seconds since each was
// opened): one older is closed when it is next given back or looked at.
struct KeepRules {
  int limit;
  long long lifetime;
};

// An empty pool; null when no memory was left (the node then opens a connection per message).
ConnectionPool *createConnectionPool();
// Unbinds every free connection and releases the pool. The module never calls it (a node's
// pool lives as long as its context); tests do.
void destroyConnectionPool(ConnectionPool *pool);

// The node's pool, made at the first call; null when it cannot be made.
ConnectionPool *nodeConnectionPool(NodeContext *context);
// The node's pool if it has one, without making it.
ConnectionPool *existingConnectionPool(const NodeContext *context);

// The origin of a connection that is about to be bound under `generation` at `now`.
ConnectionOrigin connectionOrigin(const ConnectionPool &pool, uint64_t generation, long long now);

// A free connection of `generation`, taken out of the pool, or null; `*origin` tells what it
// was bound under. On the way it closes the free connections that idled longer than the
// limit, those older than the lifetime, those beyond the limit, every one bound before the
// last refused bind, and every one of an older generation (the node's settings changed). A
// connection that holds unread data (an answer that no request of this message asked for,
// or the server's goodbye) is closed, not used.
LdapConnection takeKeptConnection(ConnectionPool &pool, uint64_t generation, const KeepRules &rules,
                                  long long now, ConnectionOrigin *origin);

// Keeps `connection` free in the pool when its origin is still current, it is younger than
// the lifetime and fewer than the limit are free; unbinds it otherwise.
void giveBackConnection(ConnectionPool &pool, LdapConnection connection,
                        const ConnectionOrigin &origin, const KeepRules &rules, long long now);

// The directory refused a bind: the credentials that the free connections were bound with
// may no longer be good, so every one of them is closed, and those in use are not kept.
void forgetBoundConnections(ConnectionPool &pool);

// Unbinds every free connection (the node stopped keeping them).
void closeKeptConnections(ConnectionPool &pool);

}  // namespace ostrel
