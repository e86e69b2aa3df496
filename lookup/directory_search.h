// One connection, one bind and one subtree search per message, and their release.
#pragma once

#include "lookup/connection_pool.h"
#include "lookup/ldap_holders.h"

namespace ostrel {

// The directory work of one evaluation. Members are released in reverse order, so the
// search result goes before the connection is ended.
struct DirectoryState {
  LdapConnection connection;
  LdapSearchResult result;
  bool failed = false;  // the open, the bind or the search failed
  // Where the connection goes back when the message is done with it; only a connection that
  // is sure to be sound and bound (keepable) does, any other is unbound.
  ConnectionPool *pool = nullptr;
  ConnectionKey key = {};
  int keepLimit = 0;
  bool keepable = false;
};

// How the node's connections are handled; all off by default, as the node has always been.
struct ConnectionSettings {
  int keepConnections = 0;  // > 0: keep up to this many bound connections in `pool`
  int timeoutSeconds = 0;   // > 0: the network and the operation time-out of each connection
  bool startTls = false;    // TLS asked for on a connection opened in the clear, before the bind
  ConnectionPool *pool = nullptr;
};

// Connect to `server` at the port read from `portText`, bind simply as `bindDn` with
// `password` and search the subtree below `base` with `filter` for all attributes. With
// kept connections a free one of the same settings is used instead, and should it turn out
// broken, the search is made once more on a new connection.
DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const char *base, const char *filter,
                               const ConnectionSettings &settings = ConnectionSettings());

// Release the search result, then end the connection or give it back to the pool (either
// may be absent).
void closeDirectoryConnection(DirectoryState &state);

}  // namespace ostrel
