// The TLS identity and trust of one node's connections, from files the node names.
#pragma once

#include <cstdint>

#include <lber.h>
#include <ldap.h>

namespace ostrel {

struct TlsContextShare;

// Paths of PEM files; an empty one leaves libldap's setting (ldap.conf, the environment).
struct TlsFiles {
  const char *clientCertificate = "";
  const char *clientKey = "";
  const char *caCertificates = "";
  // Where the connections of one node share the context made from these files, and the
  // generation of the settings they come from; null: each connection makes its own.
  TlsContextShare *share = nullptr;
  uint64_t generation = 0;
};

// Whether the node names any TLS file of its own.
bool namesAnyTlsFile(const TlsFiles &files);

// Gives the connection, before it connects, a TLS context made from the files, so that
// neither the process's settings nor another node's apply to it: the share's (see
// tls_context_share.h) when the files name one, else one of its own. False when a named file
// cannot be read or libldap cannot make the context of them (a key that is not the
// certificate's, a file that is no PEM).
bool setTlsFiles(LDAP *connection, const TlsFiles &files);

// Sets the files on the connection and makes it a TLS context of its own from them (and, for
// what they leave unset, from the process's settings).
bool makeOwnTlsContext(LDAP *connection, const TlsFiles &files);

}  // namespace ostrel
