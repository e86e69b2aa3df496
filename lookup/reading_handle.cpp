// One never-connected libldap handle per thread, released with the thread.
#include "lookup/reading_handle.h"

#include "rules/ldap_holders.h"

namespace ostrel {

LDAP *threadReadingHandle() {
  thread_local LdapConnection handle = [] {
    LDAP *made = nullptr;
    // No address: the handle only reads messages that another one received.
    if (ldap_initialize(&made, nullptr) != LDAP_SUCCESS) made = nullptr;
    return LdapConnection(made);
  }();
  return handle.get();
}

}  // namespace ostrel
