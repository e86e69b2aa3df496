// A node's bound directory connections, kept between messages and told apart by the
// generation of the node's connection settings they were bound under.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "node/node_context.h"
#include "rules/ldap_holders.h"
#include "rules/node_clocks.h"
#include "rules/shared_connection.h"

namespace ostrel {

// What a connection was opened and bound under. The pool compares these and never holds the
// password or anything it could be read back from.
struct ConnectionOrigin {
  uint64_t generation;  // the node's connection settings generation
  uint64_t refusals;    // the pool's count of refused binds when it was bound
  long long openedAt;   // when it was bound: seconds on the monotonic clock
};

// A kept connection: free in the pool, or in use by searches that share it.
struct KeptConnection {
  KeptConnection *next = nullptr;
  LDAP *handle = nullptr;  // owned: unbound when the entry goes
  ConnectionOrigin origin = {};
  long long idleSince = 0;  // seconds on the monotonic clock
  // While shared (on the pool's list of shared ones), under the pool's lock: the searches on
  // it, and whether it is set aside (failed, timed out, too old, of old settings): then it is
  // given to no new search and closed by the last one that leaves it.
  int users = 0;
  bool setAside = false;
  SharedConnection waits;  // where its searches wait for their answers
};

// One per node context, shared by every thread that runs the node. The lock guards only the
// lists and the places and is never held across directory traffic or an unbind.
//
// The pool has as many places as it keeps connections: a message holds one from the moment
// it takes a free connection, or sets out to open one, until it gives the connection back or
// drops it. Once a message found every place held, the pool shares its connections: each
// connection taken from then on may carry several searches at once (up to
// SEARCHES_PER_CONNECTION), and a message that finds every place held joins the shared
// connection with the most searches in flight that has room for one more (a free one is
// taken first): slapd runs the searches of one connection side by side only when several
// arrive together. Only when all of those are full does it
// wait a short while for one to come back, rather than open and bind a connection of its own
// that would be unbound afterwards. While the threads are fewer than the places, no
// connection is ever shared.
struct ConnectionPool {
  std::mutex lock;
  std::condition_variable placeFreed;    // a connection, a place or a share came back
  KeptConnection *freeHead = nullptr;    // the most recently given back first
  KeptConnection *sharedHead = nullptr;  // the shared ones in use
  std::atomic<int> freeCount{0};         // written under the lock, read without it
  uint64_t generation = 0;               // of every free connection; under the lock
  int placesHeld = 0;                    // of this generation; under the lock
  int waiting = 0;                       // messages waiting for a place; under the lock
  bool sharing = false;                  // every place was found held; under the lock
  // Binds the directory refused: a connection bound before the last one is never kept.
  std::atomic<uint64_t> refusals{0};
};

// The searches that one connection carries at most at a time. A few in flight keep a
// connection busy while their messages are elsewhere (building their output, in the host),
// which is what sharing is for; more would put more of each one's wait behind the others'
// answers on the one socket, and let one slow search or one broken connection hold back, or
// send back to a connection of their own, that many more messages.
enum : int { SEARCHES_PER_CONNECTION = 4 };

// A message's place in the pool (see ConnectionPool), given back when it goes.
struct PoolPlace {
  ConnectionPool *pool = nullptr;  // null: none held
  uint64_t generation = 0;

  PoolPlace() = default;
  PoolPlace(const PoolPlace &) = delete;
  PoolPlace &operator=(const PoolPlace &) = delete;
  PoolPlace(PoolPlace &&other) noexcept : pool(other.pool), generation(other.generation) {
    other.pool = nullptr;
  }
  PoolPlace &operator=(PoolPlace &&other) noexcept;
  ~PoolPlace() { leave(); }
  void leave() noexcept;
};

// A message's search on a shared connection (see ConnectionPool), left when it goes: the
// connection stays kept only when every search on it left it sound.
struct SharedUse {
  ConnectionPool *pool = nullptr;  // null: none
  KeptConnection *connection = nullptr;
  long long lifetime = 0;  // the message's ConnectionLifetime
  int limit = 0;           // and KeepConnections

  SharedUse() = default;
  SharedUse(const SharedUse &) = delete;
  SharedUse &operator=(const SharedUse &) = delete;
  SharedUse(SharedUse &&other) noexcept { *this = std::move(other); }
  SharedUse &operator=(SharedUse &&other) noexcept;
  ~SharedUse() { leave(false); }
  // Leaves the connection, which the search left `sound` or not; the last to leave a sound
  // one gives it back, and closes any other.
  void leave(bool sound) noexcept;
};

// A connection idle longer than this is closed rather than used: servers and firewalls
// drop idle connections silently, and a minute keeps the risk small.
enum : long long { IDLE_LIMIT_SECONDS = 60 };

// How long at most a message waits for a place when every one is held: long beside a
// kept lookup (a few hundred microseconds), short beside the time-outs a directory is given.
enum : long long { PLACE_WAIT_MILLISECONDS = 250 };

// How many connections the pool keeps, and for how long at most (seconds since each was
// opened): one older is closed when it is next given back or looked at. A message that finds
// every place held waits up to `waitMilliseconds` for one (0: not at all).
struct KeepRules {
  int limit;
  long long lifetime;
  long long waitMilliseconds = 0;
};

// The wait for a place of a message under the node's Timeout (seconds, 0: none): the
// shorter of PLACE_WAIT_MILLISECONDS and the Timeout, so that no message waits past it.
long long placeWaitMilliseconds(int timeoutSeconds);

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
//
// With `place`, the message takes a place with the connection, or one to open its own in
// when none is free (null then, `place` held); when every place is held it waits up to the
// rules' wait for a connection or a place to come back, and after that opens its own
// without one (null, `place` not held). Without `place`, no place is counted or waited for.
//
// With `shared` as well, the connection may come shared instead (null then, `shared` set, no
// place held): once the pool shares, a free one is taken as a shared one, and a message
// that finds every place held joins the shared one with the most searches below
// SEARCHES_PER_CONNECTION rather than wait, unless all carry that many.
LdapConnection takeKeptConnection(ConnectionPool &pool, uint64_t generation, const KeepRules &rules,
                                  long long now, ConnectionOrigin *origin,
                                  PoolPlace *place = nullptr, SharedUse *shared = nullptr);

// Keeps `connection` free in the pool when its origin is still current, it is younger than
// the lifetime and fewer than the limit are free; unbinds it otherwise. With `place`, the
// message's place comes back with it.
void giveBackConnection(ConnectionPool &pool, LdapConnection connection,
                        const ConnectionOrigin &origin, const KeepRules &rules, long long now,
                        PoolPlace *place = nullptr);

// The directory refused a bind: the credentials that the free connections were bound with
// may no longer be good, so every one of them is closed, and those in use are not kept.
void forgetBoundConnections(ConnectionPool &pool);

// Unbinds every free connection (the node stopped keeping them).
void closeKeptConnections(ConnectionPool &pool);

}  // namespace ostrel
