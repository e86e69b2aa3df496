// Opens the handle of one directory connection from the "Server" and "Port" texts.
#pragma once

#include "rules/ldap_holders.h"
#include "rules/integer_text.h"
#include "rules/server_list.h"

namespace ostrel {

// "Server" is one host or LDAP URL, or several separated by blanks, tried in that order by
// libldap. Host names (or addresses) alone are opened with ldap_init at `port`. When any
// item is a URL (ldap://, ldaps://, ldapi://) the whole list is opened with ldap_initialize:
// `port`, when it is not 0, goes into each ldap or ldaps item that names no port (a host
// item becomes an ldap:// URL). Nothing is connected yet: that happens at the bind. Null
// when libldap gives no handle.
LdapConnection openDirectoryConnection(const char *server, int port);

// A handle for one URL or a list of them, nothing connected yet; null when libldap gives none.
LdapConnection initializeFromUrl(const char *url);

}  // namespace ostrel
