// The names of LDAP result codes as RFC 4511 spells them.
#pragma once

namespace ostrel {

// The RFC 4511 name of a result code that a server sends ("invalidCredentials" for 49), or
// null for a code that the RFC does not name (libldap's own negative codes among them).
const char *resultCodeName(int code);

}  // namespace ostrel
