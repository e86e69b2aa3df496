// "Server" and "Port" as the node turns them into what libldap opens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel {

// Whether `server` holds an LDAP URL anywhere ("://"): then the whole list is opened as URLs.
bool holdsUrl(const char *server);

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

}  // namespace ostrel
