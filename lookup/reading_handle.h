// A libldap handle that never connects, for reading results whose connection went back to
// the pool before they were read.
#pragma once

#include <ldap.h>

namespace ostrel {

// The calling thread's own: libldap's entry readers take a handle for their error code
// alone, and one that another thread searches on must not take those writes. Null when
// libldap could not make one.
LDAP *threadReadingHandle();

}  // namespace ostrel
