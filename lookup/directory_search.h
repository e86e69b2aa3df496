// One bind and one subtree search per message, and the entries found as message elements.
#pragma once

#include "lookup/ldap_holders.h"
#include "plugin/host_interface.h"

namespace ostrel {

// The directory work of one evaluation. Members are released in reverse order, so the
// search result goes before the connection is ended.
struct DirectoryState {
  LdapConnection connection;
  LdapSearchResult result;
  bool failed = false;  // the open, the bind or the search failed
};

// The port number in `portText` as atoi reads it: leading white space, one optional sign,
// decimal digits up to the first other character; 0 when there is no digit. There is no
// range check, but a long digit string stops at the int range instead of overflowing.
int readPortNumber(const char *portText);

// Connect to `server` at the port read from `portText`, bind simply as `bindDn` with
// `password` and search the subtree below `base` with `filter` for all attributes.
DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const char *base, const char *filter);

// One "Entry" element per entry of `result` under `resultsElement`, with its attributes and
// their "Value" elements. False when a wide copy could not be made: the walk stops there.
bool appendSearchResults(int *rc, LDAP *connection, LDAPMessage *result,
                         CciElement *resultsElement);

// Release the search result, then end the connection (either may be absent).
void closeDirectoryConnection(DirectoryState &state);

}  // namespace ostrel
