// Opens the handle of one directory connection from the "Server" text and the port number.
#pragma once

#include "lookup/ldap_holders.h"

namespace ostrel {

// A host name (or address, or libldap's space-separated host list) is opened with ldap_init
// at `port`; an LDAP URL (ldap://, ldaps://, ldapi://) with ldap_initialize, `port` applying
// when the URL names none and `port` is not 0. Nothing is connected yet: that happens at the
// bind. Null when libldap gives no handle.
LdapConnection openDirectoryConnection(const char *server, int port);

}  // namespace ostrel
