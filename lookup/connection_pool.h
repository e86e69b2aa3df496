// A node's bound directory connections, kept between messages and found by a one-way key.
#pragma once

#include <atomic>
#include <mutex>

#include "lookup/keyed_digest.h"
#include "lookup/ldap_holders.h"
#include "lookup/tls_files.h"
#include "node/node_context.h"

namespace ostrel {

// What a connection was opened and bound with: the keyed digest of the server text, the
// port, the bind DN, the password, the time-out, whether TLS was started, the bind method
// and the TLS files. The pool compares
// these and never holds the password or anything it could be read back from.
struct ConnectionKey {
  unsigned char digest[SHA256_DIGEST_BYTES];
};

// A free connection in the pool.
struct KeptConnection {
  KeptConnection *next;
  LDAP *handle;
  long long idleSince;  // seconds on the monotonic clock
};

// One per node context, shared by every thread that runs the node. The lock guards only the
// list and is never held across directory traffic or an unbind.
struct ConnectionPool {
  std::mutex lock;
  KeptConnection *freeHead = nullptr;  // the most recently given back first
  std::atomic<int> freeCount{0};       // written under the lock, read without it
  ConnectionKey current = {};          // the key of every free connection
  KeyedDigestKey digestKey;            // drawn at random for this pool, set once
};

// A connection idle longer than this is closed rather than used: servers and firewalls
// drop idle connections silently, and a minute keeps the risk small.
enum : long long { IDLE_LIMIT_SECONDS = 60 };

// A pool with a fresh random digest key; null when memory or randomness was not to be had
// (the node then opens a connection per message).
ConnectionPool *createConnectionPool();
// Unbinds every free connection and releases the pool. The module never calls it (a node's
// pool lives as long as its context); tests do.
void destroyConnectionPool(ConnectionPool *pool);

// The node's pool, made at the first call; null when it cannot be made.
ConnectionPool *nodeConnectionPool(NodeContext *context);
// The node's pool if it has one, without making it.
ConnectionPool *existingConnectionPool(const NodeContext *context);

ConnectionKey connectionKey(const ConnectionPool &pool, const char *server, int port,
                            const char *bindDn, const char *password, int timeoutSeconds,
                            bool startTls = false, int bindMethod = 0,
                            const TlsFiles &tlsFiles = TlsFiles());

// A free connection opened with `key`, taken out of the pool, or null. On the way it closes
// the free connections that idled longer than the limit at `now`, those beyond `limit`, and
// every one when `key` is not theirs (the node's settings changed).
LdapConnection takeKeptConnection(ConnectionPool &pool, const ConnectionKey &key, int limit,
                                  long long now);

// Keeps `connection` free in the pool when its key is the pool's and fewer than `limit` are
// free; unbinds it otherwise.
void giveBackConnection(ConnectionPool &pool, LdapConnection connection, const ConnectionKey &key,
                        int limit, long long now);

// Unbinds every free connection (the node stopped keeping them).
void closeKeptConnections(ConnectionPool &pool);

long long monotonicSeconds();

}  // namespace ostrel
