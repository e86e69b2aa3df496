// Host names and LDAP URLs in "Server": how the text becomes a libldap handle.
#include "rules/directory_connection.h"

#include "rules/server_list.h"
#include "text/text_conversion.h"

namespace ostrel {

LdapConnection initializeFromUrl(const char *url) {
  LDAP *handle = nullptr;
  // ldap_initialize may leave a handle behind even when it reports a failure.
  int code = ldap_initialize(&handle, url);
  LdapConnection connection(handle);
  if (code != LDAP_SUCCESS) connection.reset();
  return connection;
}

LdapConnection openDirectoryConnection(const char *server, int port) {
  if (!holdsUrl(server)) return LdapConnection(ldap_init(server, port));
  NarrowCopy list(urlListWithPort(server, port));
  if (!list) return nullptr;
  return initializeFromUrl(list.get());
}

}  // namespace ostrel
