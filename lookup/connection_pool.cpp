// Kept connections: a short locked list per node, whose unbinds happen outside the lock.
#include "lookup/connection_pool.h"

#include <poll.h>
#include <time.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "lookup/node_slot.h"
#include "text/free_deleter.h"

namespace ostrel {

namespace {

// Unbinds a chain of entries taken off the list, and frees them.
void closeChain(KeptConnection *entry) {
  while (entry != nullptr) {
    KeptConnection *next = entry->next;
    LdapConnection(entry->handle).reset();
    std::free(entry);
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
  int descriptor = -1;
  if (ldap_get_option(connection, LDAP_OPT_DESC, &descriptor) != LDAP_OPT_SUCCESS ||
      descriptor < 0) {
    return true;  // not connected: nothing to keep
  }
  Sockbuf *buffer = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS ||
      buffer == nullptr || ber_sockbuf_ctrl(buffer, LBER_SB_OPT_DATA_READY, nullptr) > 0) {
    return true;
  }
  pollfd watched = {descriptor, POLLIN, 0};
  return poll(&watched, 1, 0) != 0;
}

// The most recently given back free connection of `generation`, or null.
KeptConnection *takeFree(ConnectionPool &pool, uint64_t generation, const KeepRules &rules,
                         long long now, KeptConnection **closing) {
  std::lock_guard<std::mutex> guard(pool.lock);
  detachStale(pool, generation, rules, now, closing);
  if (generation != pool.generation) return nullptr;  // a message of settings since changed
  KeptConnection *taken = pool.freeHead;
  if (taken != nullptr) {
    pool.freeHead = taken->next;
    pool.freeCount.store(pool.freeCount.load(std::memory_order_relaxed) - 1,
                         std::memory_order_relaxed);
  }
  return taken;
}

}  // namespace

ConnectionPool *createConnectionPool() { return new (std::nothrow) ConnectionPool; }

void destroyConnectionPool(ConnectionPool *pool) {
  if (pool == nullptr) return;
  closeChain(pool->freeHead);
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
                                  long long now, ConnectionOrigin *origin) {
  for (;;) {
    KeptConnection *closing = nullptr;
    KeptConnection *taken = takeFree(pool, generation, rules, now, &closing);
    closeChain(closing);
    if (taken == nullptr) return nullptr;
    LdapConnection connection(taken->handle);
    *origin = taken->origin;
    std::free(taken);
    if (!holdsUnreadData(connection.get())) return connection;
  }
}

void giveBackConnection(ConnectionPool &pool, LdapConnection connection,
                        const ConnectionOrigin &origin, const KeepRules &rules, long long now) {
  if (outlived(origin, rules, now)) return;
  // The entry is made before the lock is taken; without memory the connection is not kept.
  // It is owned until the list holds it, and the connection until the entry does.
  std::unique_ptr<KeptConnection, FreeDeleter> entry(
      static_cast<KeptConnection *>(std::malloc(sizeof(KeptConnection))));
  if (!entry) return;
  entry->handle = connection.get();
  entry->origin = origin;
  entry->idleSince = now;
  std::lock_guard<std::mutex> guard(pool.lock);
  int count = pool.freeCount.load(std::memory_order_relaxed);
  if (origin.generation != pool.generation ||
      origin.refusals != pool.refusals.load(std::memory_order_relaxed) || count >= rules.limit) {
    return;
  }
  entry->next = pool.freeHead;
  pool.freeHead = entry.release();
  pool.freeCount.store(count + 1, std::memory_order_relaxed);
  connection.release();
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
