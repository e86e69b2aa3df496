// Opens the handle of one directory connection from the "Server" and "Port" texts.
#pragma once

#include "lookup/ldap_holders.h"

namespace ostrel {

// The port number in `portText` as atoi reads it: leading white space, one optional sign,
// decimal digits up to the first other character; 0 when there is no digit. There is no
// range check, but a long digit string stops at the int range instead of overflowing.
int readPortNumber(const char *portText);

// "Server" is one host or LDAP URL, or several separated by blanks, tried in that order by
// libldap. Host names (or addresses) alone are opened with ldap_init at `port`. When any
// item is a URL (ldap://, ldaps://, ldapi://) the whole list is opened with ldap_initialize:
// `port`, when it is not 0, goes into each ldap or ldaps item that names no port (a host
// item becomes an ldap:// URL). Nothing is connected yet: that happens at the bind. Null
// when libldap gives no handle.
LdapConnection openDirectoryConnection(const char *server, int port);

// A handle for one URL or a list of them, nothing connected yet; null when libldap gives none.
LdapConnection initializeFromUrl(const char *url);

// The URL list that openDirectoryConnection hands to ldap_initialize for a "Server" text
// that holds a URL; null when no memory was left.
char *urlListWithPort(const char *server, int port);

}  // namespace ostrel
