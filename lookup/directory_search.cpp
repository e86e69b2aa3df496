// The directory work of one message: connect, bind, search, and the release afterwards.
#include "lookup/directory_search.h"

#include "lookup/directory_connection.h"

namespace ostrel {

DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const char *base, const char *filter) {
  DirectoryState state;
  SigpipeGuard guard;
  // The handle is only prepared here: an unreachable server shows as a failed bind.
  state.connection = openDirectoryConnection(server, readPortNumber(portText));
  if (!state.connection) {
    state.failed = true;
    return state;
  }
  // The handle starts at LDAP v2, which current servers refuse; every other option keeps
  // libldap's default, so that ldap.conf can tune it.
  int version = LDAP_VERSION3;
  if (ldap_set_option(state.connection.get(), LDAP_OPT_PROTOCOL_VERSION, &version) !=
      LDAP_OPT_SUCCESS) {
    state.failed = true;
    return state;
  }
  if (ldap_simple_bind_s(state.connection.get(), bindDn, password) != LDAP_SUCCESS) {
    state.failed = true;
    return state;
  }
  LDAPMessage *result = nullptr;
  int code =
      ldap_search_s(state.connection.get(), base, LDAP_SCOPE_SUBTREE, filter, nullptr, 0, &result);
  // A failed search may still have stored a result, entries and all: it is owned either way.
  state.result.reset(result);
  state.failed = code != LDAP_SUCCESS;
  return state;
}

void closeDirectoryConnection(DirectoryState &state) {
  state.result.reset();
  state.connection.reset();
}

}  // namespace ostrel
