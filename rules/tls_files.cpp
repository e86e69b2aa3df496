// A connection's certificate, key and trusted certificates, in a TLS context made from them.
#include "rules/tls_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "rules/tls_context_share.h"

namespace ostrel {

namespace {

struct MemFree {
  void operator()(char *text) const noexcept { ldap_memfree(text); }
};
using LibldapText = std::unique_ptr<char, MemFree>;

// A file that is there and readable now; libldap reads it only at the handshake, where a
// missing one could otherwise pass unnoticed (a missing certificate is simply not presented).
bool readable(const char *path) {
  int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return false;
  struct stat status;
  bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  close(descriptor);
  return regular;
}

bool setFile(LDAP *connection, int option, const char *path) {
  if (path[0] == '\0') return true;
  return readable(path) && ldap_set_option(connection, option, path) == LDAP_OPT_SUCCESS;
}

// A new handle keeps the process's TLS context but none of the names it was made from, so a
// context of the handle's own would lose them: what the node leaves unset is taken from the
// process's settings (ldap.conf, the environment), as the shared context has it.
bool inheritUnset(LDAP *connection, int option) {
  char *own = nullptr;
  if (ldap_get_option(connection, option, &own) != LDAP_OPT_SUCCESS) return false;
  LibldapText owned(own);
  if (own != nullptr) return true;
  char *shared = nullptr;
  if (ldap_get_option(nullptr, option, &shared) != LDAP_OPT_SUCCESS) return false;
  LibldapText process(shared);
  return shared == nullptr || ldap_set_option(connection, option, shared) == LDAP_OPT_SUCCESS;
}

const int INHERITED_OPTIONS[] = {
    LDAP_OPT_X_TLS_CERTFILE,  LDAP_OPT_X_TLS_KEYFILE, LDAP_OPT_X_TLS_CACERTFILE,
    LDAP_OPT_X_TLS_CACERTDIR, LDAP_OPT_X_TLS_CRLFILE, LDAP_OPT_X_TLS_CIPHER_SUITE,
    LDAP_OPT_X_TLS_DHFILE,    LDAP_OPT_X_TLS_ECNAME,
};

// The one call that makes a context: libldap 2.5 with GnuTLS loses the certificate and key
// objects it reads into each one (docs/reliability.md), so the sanitizer build's suppression
// names this function, and the node calls it once per generation of its TLS settings.
__attribute__((noinline)) bool newTlsContext(LDAP *connection) {
  int client = 0;
  return ldap_set_option(connection, LDAP_OPT_X_TLS_NEWCTX, &client) == LDAP_OPT_SUCCESS;
}

}  // namespace

bool namesAnyTlsFile(const TlsFiles &files) {
  return files.clientCertificate[0] != '\0' || files.clientKey[0] != '\0' ||
         files.caCertificates[0] != '\0';
}

bool setTlsFiles(LDAP *connection, const TlsFiles &files) {
  if (!namesAnyTlsFile(files)) return true;
  if (files.share != nullptr) return setSharedTlsFiles(connection, files, *files.share);
  return makeOwnTlsContext(connection, files);
}

bool makeOwnTlsContext(LDAP *connection, const TlsFiles &files) {
  if (!setFile(connection, LDAP_OPT_X_TLS_CERTFILE, files.clientCertificate) ||
      !setFile(connection, LDAP_OPT_X_TLS_KEYFILE, files.clientKey) ||
      !setFile(connection, LDAP_OPT_X_TLS_CACERTFILE, files.caCertificates)) {
    return false;
  }
  for (int option : INHERITED_OPTIONS)
    if (!inheritUnset(connection, option)) return false;
  return newTlsContext(connection);
}

}  // namespace ostrel
