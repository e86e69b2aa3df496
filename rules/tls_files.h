// The TLS identity and trust of one node's connections, from files the node names.
#pragma once

#include <lber.h>
#include <ldap.h>

namespace ostrel {

// Paths of PEM files; an empty one leaves libldap's setting (ldap.conf, the environment).
struct TlsFiles {
  const char *clientCertificate = "";
  const char *clientKey = "";
  const char *caCertificates = "";
};

// Sets the files on the connection, before it connects, and gives it a TLS context of its
// own made from them, so that neither the process's settings nor another node's apply to it.
// False when a named file cannot be read or libldap cannot make the context of them (a key
// that is not the certificate's, a file that is no PEM).
bool setTlsFiles(LDAP *connection, const TlsFiles &files);

}  // namespace ostrel
