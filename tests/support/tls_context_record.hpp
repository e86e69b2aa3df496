// The TLS contexts that the module has libldap make, and the ones it hands to connections.
#pragma once

#include <cstddef>
#include <vector>

namespace ostrel::testing {

struct TlsContextRecord {
  std::size_t made = 0;              // contexts made (LDAP_OPT_X_TLS_NEWCTX on a handle)
  std::vector<const void *> kept;    // contexts read back from a handle, to be shared
  std::vector<const void *> handed;  // contexts given to a handle (LDAP_OPT_X_TLS_CTX)
};

// Since the process started; the recorder interposes ldap_set_option and ldap_get_option.
TlsContextRecord tlsContextRecord();

}  // namespace ostrel::testing
