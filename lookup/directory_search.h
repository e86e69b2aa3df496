// One connection, one bind and one search per message, and their release.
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

// What one search asks of the directory. The texts belong to the caller and outlive the
// search.
struct SearchRequest {
  const char *base;
  int scope;  // LDAP_SCOPE_SUBTREE (the node's default), LDAP_SCOPE_ONELEVEL, LDAP_SCOPE_BASE
  const char *filter;
  char **attributes;  // null-terminated attribute descriptions; null for all attributes
  int sizeLimit;      // at most this many entries; 0 for none but the server's own
};

// Connect to `server` at the port read from `portText`, bind simply as `bindDn` with
// `password` and run `request`, types and values.
DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const SearchRequest &request);

// Release the search result, then end the connection (either may be absent).
void closeDirectoryConnection(DirectoryState &state);

}  // namespace ostrel
