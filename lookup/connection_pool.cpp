// Kept connections: a short locked list per node, whose unbinds happen outside the lock.
#include "lookup/connection_pool.h"

#include <sys/random.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "text/free_deleter.h"

namespace ostrel {

namespace {

enum : size_t { DIGEST_KEY_BYTES = 32 };

// Unbinds a chain of entries taken off the list, and frees them.
void closeChain(KeptConnection *entry) {
  while (entry != nullptr) {
    KeptConnection *next = entry->next;
    LdapConnection(entry->handle).reset();
    std::free(entry);
    entry = next;
  }
}

// Length first, so that no two different settings feed the same bytes.
void feedText(KeyedDigest &digest, const char *text) {
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  feedKeyedDigest(digest, &length, sizeof length);
  feedKeyedDigest(digest, text, length);
}

void feedNumber(KeyedDigest &digest, int number) {
  int32_t value = number;
  feedKeyedDigest(digest, &value, sizeof value);
}

bool sameKey(const ConnectionKey &a, const ConnectionKey &b) {
  return std::memcmp(a.digest, b.digest, sizeof a.digest) == 0;
}

// Moves the entries that must go onto `closing`: all of them when the key changed, else the
// idle ones and those beyond `limit`. Called with the lock held.
void detachStale(ConnectionPool &pool, const ConnectionKey &key, int limit, long long now,
                 KeptConnection **closing) {
  if (!sameKey(pool.current, key)) {
    *closing = pool.freeHead;
    pool.freeHead = nullptr;
    pool.freeCount.store(0, std::memory_order_relaxed);
    pool.current = key;
    return;
  }
  int count = 0;
  for (KeptConnection **link = &pool.freeHead; *link != nullptr;) {
    KeptConnection *entry = *link;
    if (now - entry->idleSince > IDLE_LIMIT_SECONDS || count >= limit) {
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

}  // namespace

ConnectionPool *createConnectionPool() {
  unsigned char key[DIGEST_KEY_BYTES];
  if (getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) return nullptr;
  ConnectionPool *pool = new (std::nothrow) ConnectionPool;
  if (pool != nullptr) setKeyedDigestKey(pool->digestKey, key, sizeof key);
  explicit_bzero(key, sizeof key);
  return pool;
}

void destroyConnectionPool(ConnectionPool *pool) {
  if (pool == nullptr) return;
  closeChain(pool->freeHead);
  delete pool;
}

ConnectionPool *nodeConnectionPool(NodeContext *context) {
  if (context == nullptr) return nullptr;
  ConnectionPool *pool = existingConnectionPool(context);
  if (pool != nullptr) return pool;
  // Two threads may make one at once: the first to install its pool wins, the other drops
  // its own, so that the context never holds a lock of its own for this.
  ConnectionPool *made = createConnectionPool();
  if (made == nullptr) return nullptr;
  ConnectionPool *expected = nullptr;
  if (__atomic_compare_exchange_n(&context->connectionPool, &expected, made, false,
                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    return made;
  }
  destroyConnectionPool(made);
  return expected;
}

ConnectionPool *existingConnectionPool(const NodeContext *context) {
  if (context == nullptr) return nullptr;
  return __atomic_load_n(&context->connectionPool, __ATOMIC_ACQUIRE);
}

ConnectionKey connectionKey(const ConnectionPool &pool, const char *server, int port,
                            const char *bindDn, const char *password, int timeoutSeconds,
                            bool startTls, int bindMethod, const TlsFiles &tlsFiles) {
  KeyedDigest digest;
  startKeyedDigest(digest, pool.digestKey);
  feedText(digest, server);
  feedNumber(digest, port);
  feedText(digest, bindDn);
  feedText(digest, password);
  feedNumber(digest, timeoutSeconds);
  feedNumber(digest, startTls ? 1 : 0);
  feedNumber(digest, bindMethod);
  feedText(digest, tlsFiles.clientCertificate);
  feedText(digest, tlsFiles.clientKey);
  feedText(digest, tlsFiles.caCertificates);
  ConnectionKey key;
  finishKeyedDigest(digest, key.digest);
  return key;
}

LdapConnection takeKeptConnection(ConnectionPool &pool, const ConnectionKey &key, int limit,
                                  long long now) {
  KeptConnection *closing = nullptr;
  KeptConnection *taken = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    detachStale(pool, key, limit, now, &closing);
    taken = pool.freeHead;
    if (taken != nullptr) {
      pool.freeHead = taken->next;
      pool.freeCount.store(pool.freeCount.load(std::memory_order_relaxed) - 1,
                           std::memory_order_relaxed);
    }
  }
  closeChain(closing);
  if (taken == nullptr) return nullptr;
  LdapConnection connection(taken->handle);
  std::free(taken);
  return connection;
}

void giveBackConnection(ConnectionPool &pool, LdapConnection connection, const ConnectionKey &key,
                        int limit, long long now) {
  // The entry is made before the lock is taken; without memory the connection is not kept.
  // It is owned until the list holds it, and the connection until the entry does.
  std::unique_ptr<KeptConnection, FreeDeleter> entry(
      static_cast<KeptConnection *>(std::malloc(sizeof(KeptConnection))));
  if (!entry) return;
  entry->handle = connection.get();
  entry->idleSince = now;
  std::lock_guard<std::mutex> guard(pool.lock);
  int count = pool.freeCount.load(std::memory_order_relaxed);
  if (!sameKey(pool.current, key) || count >= limit) return;
  entry->next = pool.freeHead;
  pool.freeHead = entry.release();
  pool.freeCount.store(count + 1, std::memory_order_relaxed);
  connection.release();
}

void closeKeptConnections(ConnectionPool &pool) {
  KeptConnection *closing = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    closing = pool.freeHead;
    pool.freeHead = nullptr;
    pool.freeCount.store(0, std::memory_order_relaxed);
  }
  closeChain(closing);
}

long long monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec);
}

}  // namespace ostrel
