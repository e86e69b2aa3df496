// A SASL bind that needs no password: EXTERNAL (a TLS client certificate, or the peer
// credentials of an ldapi:// socket) and GSSAPI (the process's Kerberos credentials).
#pragma once

#include <lber.h>
#include <ldap.h>

#include "plugin/ostrel_node.h"

namespace ostrel {

// Binds with `mechanism` ("EXTERNAL" or "GSSAPI"), quietly: no prompt is ever answered
// with anything but the mechanism's default, and no authorization identity is asked for.
// Gives the bind's result code.
int saslBind(LDAP *connection, const char *mechanism);

// The SASL mechanism that a BindMethod names; null for a simple bind.
const char *saslMechanismOf(BindMethodValue method);

}  // namespace ostrel
