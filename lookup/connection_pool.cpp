// Kept connections: a short locked list per node, whose unbinds happen outside the lock.
#include "lookup/connection_pool.h"

#include <poll.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <new>

#include "lookup/node_slot.h"

namespace ostrel {

namespace {

// Unbinds a chain of entries taken off the list, and frees them.
void closeChain(KeptConnection *entry) {
  while (entry != nullptr) {
    KeptConnection *next = entry->next;
    LdapConnection(entry->handle).reset();
    delete entry;
    entry = next;
  }
}

bool outlived(const ConnectionOrigin &origin, const KeepRules &rules, long long now) {
  return now - origin.openedAt >= rules.lifetime;
}

// Moves the entries that must go onto `closing`: all of them when the generation moved on,
// else the idle, the old, those bound before a refused bind and those beyond the limit.
// Called with the lock held.
void detachStale(ConnectionPool &pool, uint64_t generation, const KeepRules &rules, long long now,
                 KeptConnection **closing) {
  if (generation > pool.generation) {
    *closing = pool.freeHead;
    pool.freeHead = nullptr;
    pool.freeCount.store(0, std::memory_order_relaxed);
    pool.generation = generation;
    // The places held are of the old settings, and those waiting for one are too; the shared
    // ones of the old settings take no new search.
    pool.placesHeld = 0;
    pool.sharing = false;
    for (KeptConnection *shared = pool.sharedHead; shared != nullptr; shared = shared->next)
      shared->setAside = true;
    if (pool.waiting > 0) pool.placeFreed.notify_all();
    return;
  }
  const uint64_t refusals = pool.refusals.load(std::memory_order_relaxed);
  int count = 0;
  for (KeptConnection **link = &pool.freeHead; *link != nullptr;) {
    KeptConnection *entry = *link;
    if (now - entry->idleSince > IDLE_LIMIT_SECONDS || outlived(entry->origin, rules, now) ||
        entry->origin.refusals != refusals || count >= rules.limit) {
      *link = entry->next;
      entry->next = *closing;
      *closing = entry;
    } else {
      ++count;
      link = &entry->next;
    }
  }
  pool.freeCount.store(count, std::memory_order_relaxed);
}

// Whether anything waits to be read on an idle connection: bytes that libldap buffered, or
// the socket readable (data, the server's close, an error). Nothing should: every request of
// the last message had its answer. One poll that does not wait is the whole cost.
bool holdsUnreadData(LDAP *connection) {
  // The socket is read off the handle's buffer, as libldap itself reads it for LDAP_OPT_DESC.
  Sockbuf *buffer = nullptr;
  ber_socket_t descriptor = -1;
  if (ldap_get_option(connection, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS ||
      buffer == nullptr || ber_sockbuf_ctrl(buffer, LBER_SB_OPT_GET_FD, &descriptor) != 1 ||
      descriptor < 0) {
    return true;  // not connected: nothing to keep
  }
  if (ber_sockbuf_ctrl(buffer, LBER_SB_OPT_DATA_READY, nullptr) > 0) return true;
  pollfd watched = {descriptor, POLLIN, 0};
  return poll(&watched, 1, 0) != 0;
}

// The entry of the free connection that this thread took last, kept for its next give-back,
// so that a kept lookup makes and frees no entry; freed with the thread.
thread_local std::unique_ptr<KeptConnection> spareEntry;

// Keeps `entry` (taken off the list, its connection now the message's) as the thread's spare,
// or frees it when the thread has one.
void parkEntry(KeptConnection *entry) {
  std::unique_ptr<KeptConnection> owned(entry);
  owned->handle = nullptr;  // the connection is the message's now, not the entry's
  if (!spareEntry) spareEntry = std::move(owned);
}

// An entry for a connection given back: the thread's spare, or a new one; null when no memory
// was left. What the giver sets (handle, origin, idle time) it sets afresh; a spare came off
// the free list, so its shared waiting place is idle, as a new one's is.
std::unique_ptr<KeptConnection> makeEntry() {
  if (!spareEntry) return std::unique_ptr<KeptConnection>(new (std::nothrow) KeptConnection);
  std::unique_ptr<KeptConnection> entry = std::move(spareEntry);
  entry->next = nullptr;
  entry->users = 0;
  entry->setAside = false;
  return entry;
}

// Holds a place for the message, of the pool's generation; with the lock held.
void holdPlace(ConnectionPool &pool, PoolPlace *place) {
  if (place == nullptr || place->pool != nullptr) return;
  place->pool = &pool;
  place->generation = pool.generation;
  ++pool.placesHeld;
}

// Gives a place back; with the lock held. A place of an older generation counts no more.
void leavePlace(ConnectionPool &pool, PoolPlace &place) {
  if (place.generation == pool.generation && pool.placesHeld > 0) --pool.placesHeld;
  place.pool = nullptr;
  if (pool.waiting > 0) pool.placeFreed.notify_one();
}

enum class Turn { TAKEN, SHARED, OPEN_IN_PLACE, OPEN_WITHOUT_PLACE };

// Whether a connection bound under `origin` may take one more search, shared.
bool stillShareable(const ConnectionPool &pool, const KeptConnection &connection,
                    const KeepRules &rules, long long now) {
  return !connection.setAside && connection.origin.generation == pool.generation &&
         connection.origin.refusals == pool.refusals.load(std::memory_order_relaxed) &&
         !outlived(connection.origin, rules, now);
}

// The shared connection with the most searches that still has room for one more; null when
// there is none. Those found too old or of a refused bind are set aside on the way. With the
// lock held.
//
// The fullest, not the emptiest: slapd reads a connection's next request only once the
// request it is running has ended, unless several came in together, which it then runs at
// once. Two searches on one connection therefore run one after the other, and spreading 16
// searches as two on each of 8 connections carries no more than 8 alone; three or four on a
// connection arrive together and run side by side.
KeptConnection *fullestShared(ConnectionPool &pool, const KeepRules &rules, long long now) {
  KeptConnection *fullest = nullptr;
  for (KeptConnection *shared = pool.sharedHead; shared != nullptr; shared = shared->next) {
    if (!stillShareable(pool, *shared, rules, now)) {
      shared->setAside = true;
    } else if (shared->users < SEARCHES_PER_CONNECTION &&
               (fullest == nullptr || shared->users > fullest->users)) {
      fullest = shared;
    }
  }
  return fullest;
}

// Makes a free connection just taken the first search of a shared one, holding a place for
// as long as it is shared; false when it cannot be (no socket, or unread data: it is closed).
// With the lock held: what it costs is a poll that does not wait.
bool startSharing(ConnectionPool &pool, KeptConnection *taken) {
  if (holdsUnreadData(taken->handle) || !startSharedConnection(taken->waits, taken->handle))
    return false;
  taken->users = 1;
  taken->setAside = false;
  taken->next = pool.sharedHead;
  pool.sharedHead = taken;
  ++pool.placesHeld;
  return true;
}

// The most recently given back free connection of `generation` (TAKEN, or SHARED when it is
// taken as a shared one), a shared one joined (SHARED), or leave to open one: in a place, or
// without one (a message of settings since changed, no place asked, or the wait over).
// Closes what must go on `closing`, and waits on the way while every place is held and no
// shared connection has room.
Turn takeFree(ConnectionPool &pool, uint64_t generation, const KeepRules &rules, long long now,
              KeptConnection **closing, KeptConnection **taken, PoolPlace *place, bool mayShare) {
  std::unique_lock<std::mutex> guard(pool.lock);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(rules.waitMilliseconds);
  for (;;) {
    detachStale(pool, generation, rules, now, closing);
    if (generation != pool.generation) return Turn::OPEN_WITHOUT_PLACE;
    if (pool.freeHead != nullptr) {
      *taken = pool.freeHead;
      pool.freeHead = (*taken)->next;
      pool.freeCount.store(pool.freeCount.load(std::memory_order_relaxed) - 1,
                           std::memory_order_relaxed);
      if (!mayShare || !pool.sharing) {
        holdPlace(pool, place);
        return Turn::TAKEN;
      }
      if (startSharing(pool, *taken)) {
        // The connection holds the place now: one the message held is given back.
        if (place != nullptr && place->pool == &pool) leavePlace(pool, *place);
        return Turn::SHARED;
      }
      (*taken)->next = *closing;
      *closing = *taken;
      *taken = nullptr;
      continue;
    }
    if (place == nullptr) return Turn::OPEN_WITHOUT_PLACE;
    if (place->pool != nullptr || pool.placesHeld < rules.limit) {
      holdPlace(pool, place);
      return Turn::OPEN_IN_PLACE;
    }
    if (mayShare) {
      pool.sharing = true;
      *taken = fullestShared(pool, rules, now);
      if (*taken != nullptr) {
        ++(*taken)->users;
        return Turn::SHARED;
      }
    }
    if (rules.waitMilliseconds <= 0) return Turn::OPEN_WITHOUT_PLACE;
    // What is to be closed is unbound before the wait, outside the lock.
    if (*closing != nullptr) {
      guard.unlock();
      closeChain(*closing);
      *closing = nullptr;
      guard.lock();
      continue;
    }
    ++pool.waiting;
    const bool freed = pool.placeFreed.wait_until(guard, deadline) == std::cv_status::no_timeout;
    --pool.waiting;
    if (!freed && pool.freeHead == nullptr && pool.placesHeld >= rules.limit &&
        (!mayShare || fullestShared(pool, rules, now) == nullptr)) {
      return Turn::OPEN_WITHOUT_PLACE;
    }
  }
}

// Unlinks a shared connection from the pool's list of them; with the lock held.
void unlinkShared(ConnectionPool &pool, KeptConnection *connection) {
  for (KeptConnection **link = &pool.sharedHead; *link != nullptr; link = &(*link)->next) {
    if (*link == connection) {
      *link = connection->next;
      connection->next = nullptr;
      return;
    }
  }
}

}  // namespace

ConnectionPool *createConnectionPool() { return new (std::nothrow) ConnectionPool; }

void destroyConnectionPool(ConnectionPool *pool) {
  if (pool == nullptr) return;
  closeChain(pool->freeHead);
  closeChain(pool->sharedHead);  // none while a search is on one
  delete pool;
}

ConnectionPool *nodeConnectionPool(NodeContext *context) {
  if (context == nullptr) return nullptr;
  return nodeSlot(&context->connectionPool, createConnectionPool, destroyConnectionPool);
}

ConnectionPool *existingConnectionPool(const NodeContext *context) {
  if (context == nullptr) return nullptr;
  return __atomic_load_n(&context->connectionPool, __ATOMIC_ACQUIRE);
}

ConnectionOrigin connectionOrigin(const ConnectionPool &pool, uint64_t generation, long long now) {
  return ConnectionOrigin{generation, pool.refusals.load(std::memory_order_acquire), now};
}

LdapConnection takeKeptConnection(ConnectionPool &pool, uint64_t generation, const KeepRules &rules,
                                  long long now, ConnectionOrigin *origin, PoolPlace *place,
                                  SharedUse *shared) {
  for (;;) {
    KeptConnection *closing = nullptr;
    KeptConnection *taken = nullptr;
    const Turn turn =
        takeFree(pool, generation, rules, now, &closing, &taken, place, shared != nullptr);
    closeChain(closing);
    if (turn == Turn::SHARED) {
      *origin = taken->origin;
      shared->leave(false);  // none held before: nothing is left here
      shared->pool = &pool;
      shared->connection = taken;
      shared->lifetime = rules.lifetime;
      shared->limit = rules.limit;
      return nullptr;
    }
    if (turn != Turn::TAKEN) return nullptr;
    LdapConnection connection(taken->handle);
    *origin = taken->origin;
    parkEntry(taken);
    // One with unread data is closed; its place stays the message's, for the next free one
    // or for one of its own.
    if (!holdsUnreadData(connection.get())) return connection;
  }
}

void giveBackConnection(ConnectionPool &pool, LdapConnection connection,
                        const ConnectionOrigin &origin, const KeepRules &rules, long long now,
                        PoolPlace *place) {
  // The entry is made before the lock is taken; without memory the connection is not kept.
  // It is owned until the list holds it, and the connection until the entry does.
  std::unique_ptr<KeptConnection> entry;
  if (!outlived(origin, rules, now)) entry = makeEntry();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (place != nullptr && place->pool == &pool) leavePlace(pool, *place);
  int count = pool.freeCount.load(std::memory_order_relaxed);
  if (!entry || origin.generation != pool.generation ||
      origin.refusals != pool.refusals.load(std::memory_order_relaxed) || count >= rules.limit) {
    return;  // unbound below, outside the lock
  }
  entry->handle = connection.get();
  entry->origin = origin;
  entry->idleSince = now;
  entry->next = pool.freeHead;
  pool.freeHead = entry.release();
  pool.freeCount.store(count + 1, std::memory_order_relaxed);
  connection.release();
}

PoolPlace &PoolPlace::operator=(PoolPlace &&other) noexcept {
  if (this != &other) {
    leave();
    pool = other.pool;
    generation = other.generation;
    other.pool = nullptr;
  }
  return *this;
}

SharedUse &SharedUse::operator=(SharedUse &&other) noexcept {
  if (this != &other) {
    leave(false);
    pool = other.pool;
    connection = other.connection;
    lifetime = other.lifetime;
    limit = other.limit;
    other.pool = nullptr;
    other.connection = nullptr;
  }
  return *this;
}

void SharedUse::leave(bool sound) noexcept {
  if (pool == nullptr) return;
  KeptConnection *closing = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    if (!sound) connection->setAside = true;
    if (--connection->users == 0) {
      unlinkShared(*pool, connection);
      if (connection->origin.generation == pool->generation && pool->placesHeld > 0)
        --pool->placesHeld;
      const long long now = monotonicSeconds();
      const int count = pool->freeCount.load(std::memory_order_relaxed);
      const KeepRules rules{limit, lifetime};
      if (stillShareable(*pool, *connection, rules, now) && count < limit) {
        connection->idleSince = now;
        connection->next = pool->freeHead;
        pool->freeHead = connection;
        pool->freeCount.store(count + 1, std::memory_order_relaxed);
      } else {
        closing = connection;  // unbound below, outside the lock
      }
    }
    if (pool->waiting > 0) pool->placeFreed.notify_one();
  }
  closeChain(closing);
  pool = nullptr;
  connection = nullptr;
}

void PoolPlace::leave() noexcept {
  if (pool == nullptr) return;
  std::lock_guard<std::mutex> guard(pool->lock);
  leavePlace(*pool, *this);
}

long long placeWaitMilliseconds(int timeoutSeconds) {
  if (timeoutSeconds > 0 && static_cast<long long>(timeoutSeconds) * 1000 < PLACE_WAIT_MILLISECONDS)
    return static_cast<long long>(timeoutSeconds) * 1000;
  return PLACE_WAIT_MILLISECONDS;
}

namespace {

// Unbinds every free connection; after a refused bind, those in use are not kept either.
void closeFree(ConnectionPool &pool, bool refused) {
  KeptConnection *closing = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (refused) pool.refusals.fetch_add(1, std::memory_order_acq_rel);
    closing = pool.freeHead;
    pool.freeHead = nullptr;
    pool.freeCount.store(0, std::memory_order_relaxed);
  }
  closeChain(closing);
}

}  // namespace

void forgetBoundConnections(ConnectionPool &pool) { closeFree(pool, true); }

void closeKeptConnections(ConnectionPool &pool) { closeFree(pool, false); }

}  // namespace ostrel
