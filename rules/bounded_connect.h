// One server of "Server" connected by the node itself, within a network time-out.
#pragma once

#include <sys/time.h>

#include "rules/directory_outcome.h"
#include "rules/ldap_holders.h"
#include "rules/tls_files.h"

namespace ostrel {

// The connection to the server that `url` names: each address its host name resolves to, in
// turn, connected within `bound`, then handed to libldap; for ldaps:// its TLS handshake too,
// within the bound (libldap's own connect to a list neither goes on to the next address nor
// bounds the handshake under one). Null when no address answered in time, TLS could not be
// had or no memory was left. An ldapi:// URL, or one without a host, is left to libldap, which
// connects it at the bind. The handle carries `bound` as its network time-out, and `files`
// (set before any handshake). Null too when a named file cannot be read. `outcome` tells
// why there is none: the connect (refused, or not within the bound) or TLS.
LdapConnection connectWithinBound(const char *url, const timeval &bound, const TlsFiles &files,
                                  DirectoryOutcome &outcome);

// StartTLS on a connection that the node connected itself: the request waits as the
// handle's time-out says, the handshake within its network time-out. True when TLS is in
// place (as it is from the start for ldaps://); otherwise `outcome` tells why not.
bool startTlsWithinBound(LDAP *connection, DirectoryOutcome &outcome);

}  // namespace ostrel
