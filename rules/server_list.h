// "Server" and "Port" as the node turns them into what libldap opens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// Whether `server` holds an LDAP URL anywhere ("://"): then the whole list is opened as URLs.
bool holdsUrl(const char *server);

// Whether `server` is one host name or IPv4 address and nothing else (letters, digits, ".",
// "-" and "_"): opened with its port, it is the one URL "ldap://HOST:PORT".
bool isPlainHostName(const char *server);

// "Server" is one host or LDAP URL, or several separated by blanks, tried in that order. The
// URL list that stands for it, newly allocated: a host item becomes an ldap:// URL, and
// `port`, when it is not 0, goes into each ldap or ldaps item that names no port (a colon
// with no digits after it counts as none); an ldapi:// socket path is left as it is. Items are
// separated by one blank. Null when no memory was left.
char *urlListWithPort(const char *server, int port);

// Where a new connection starts its walk over a list: at the first server, as failover does;
// one server further along for each new connection, so that the connections of a node spread
// over the list; or at a server chosen at random, so that the nodes of many brokers spread too.
// From its start a connection walks the rest of the list, and on from its beginning.
enum ServerOrder { SERVER_ORDER_FIRST, SERVER_ORDER_ROTATED, SERVER_ORDER_AT_RANDOM };

// The index of the server that a new connection starts at, of `count` (1 and up): for the
// `connectionNumber`th new connection of the node (rotated), or by `random` (at random).
size_t walkStart(ServerOrder order, size_t count, uint64_t connectionNumber, uint64_t random);

// How a connection to one server ended: it answered (even with a refused bind or a failed
// search: it is there), or it refused the connection, did not answer within the bound, gave
// no TLS, or said it is busy or unavailable.
enum ServerOutcome {
  SERVER_ANSWERED,
  SERVER_REFUSED,
  SERVER_TIMED_OUT,
  SERVER_NO_TLS,
  SERVER_BUSY,
};

// What the walk asks of whoever keeps the servers' record (the node; the runner keeps none):
// the order in which a new connection tries the `count` servers of `urls` (the list as it is
// written), into `order` (room for `count`), giving the number written; and each server's
// outcome as the walk meets it. A lone host name that libldap connects without a bound has no
// order to give and no outcome to tell: the guide is not asked.
struct WalkGuide {
  size_t (*order)(void *context, const char *const *urls, size_t count, size_t *order);
  void (*report)(void *context, const char *url, ServerOutcome outcome);
  void *context;
};

}  // namespace ostrel
