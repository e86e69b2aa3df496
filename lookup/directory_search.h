// One connection, one bind and one subtree search per message, and their release.
#pragma once

#include "lookup/ldap_holders.h"

namespace ostrel {

// The directory work of one evaluation. Members are released in reverse order, so the
// search result goes before the connection is ended.
struct DirectoryState {
  LdapConnection connection;
  LdapSearchResult result;
  bool failed = false;  // the open, the bind or the search failed
};

// Connect to `server` at the port read from `portText`, bind simply as `bindDn` with
// `password` and search the subtree below `base` with `filter` for all attributes.
DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const char *base, const char *filter);

// Release the search result, then end the connection (either may be absent).
void closeDirectoryConnection(DirectoryState &state);

}  // namespace ostrel
