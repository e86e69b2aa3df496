// Host names and LDAP URLs in "Server": how each becomes a libldap handle.
#include "lookup/directory_connection.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "text/decimal_number.h"

namespace ostrel {

namespace {

struct FreeUrlDescription {
  void operator()(LDAPURLDesc *description) const noexcept { ldap_free_urldesc(description); }
};
using UrlDescription = std::unique_ptr<LDAPURLDesc, FreeUrlDescription>;

bool isUrl(const char *server) { return std::strstr(server, "://") != nullptr; }

// Whether the URL's host part names a port. libldap's parser cannot tell: it fills in the
// scheme's default port when there is none.
bool namesPort(const char *url) {
  const char *host = std::strstr(url, "://") + 3;
  size_t length = std::strcspn(host, "/?");
  const char *colon = static_cast<const char *>(std::memchr(host, ':', length));
  if (host[0] == '[') {  // an IPv6 address, whose colons are its own
    const char *close = static_cast<const char *>(std::memchr(host, ']', length));
    return close != nullptr && close + 1 < host + length && close[1] == ':';
  }
  return colon != nullptr;
}

LdapConnection initializeFromUrl(const char *url) {
  LDAP *handle = nullptr;
  // ldap_initialize may leave a handle behind even when it reports a failure.
  int code = ldap_initialize(&handle, url);
  LdapConnection connection(handle);
  if (code != LDAP_SUCCESS) connection.reset();
  return connection;
}

}  // namespace

int readPortNumber(const char *portText) {
  static_assert(INT_MIN == INT32_MIN && INT_MAX == INT32_MAX, "the port saturates at int");
  return readSaturatingDecimal(portText, SIZE_MAX);
}

LdapConnection openDirectoryConnection(const char *server, int port) {
  if (!isUrl(server)) return LdapConnection(ldap_init(server, port));

  // The URL goes to libldap as it stands unless the port must be put into it. A text that
  // libldap cannot take apart as one URL (a list of URLs, say) is also passed on unchanged,
  // for ldap_initialize to accept or refuse.
  if (port == 0 || namesPort(server)) return initializeFromUrl(server);
  LDAPURLDesc *parsed = nullptr;
  int code = ldap_url_parse(server, &parsed);
  UrlDescription description(parsed);
  if (code != LDAP_URL_SUCCESS || std::strcmp(description->lud_scheme, "ldapi") == 0)
    return initializeFromUrl(server);

  description->lud_port = port;
  LdapText withPort(ldap_url_desc2str(description.get()));
  if (!withPort) return nullptr;
  return initializeFromUrl(withPort.get());
}

}  // namespace ostrel
