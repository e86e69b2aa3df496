// Opens the handle of one directory connection from the "Server" and "Port" texts.
#pragma once

#include "lookup/ldap_holders.h"

namespace ostrel {

// The port number in `portText` as atoi reads it: leading white space, one optional sign,
// decimal digits up to the first other character; 0 when there is no digit. There is no
// range check, but a long digit string stops at the int range instead of overflowing.
int readPortNumber(const char *portText);

// A host name (or address, or libldap's space-separated host list) is opened with ldap_init
// at `port`; an LDAP URL (ldap://, ldaps://, ldapi://) with ldap_initialize, `port` applying
// when the URL names none and `port` is not 0. Nothing is connected yet: that happens at the
// bind. Null when libldap gives no handle.
LdapConnection openDirectoryConnection(const char *server, int port);

}  // namespace ostrel
