// One TLS context for every connection of a node, made from the node's TLS files once per
// generation of its settings.
#pragma once

#include <cstdint>
#include <mutex>

#include <lber.h>
#include <ldap.h>

namespace ostrel {

struct TlsFiles;

// Where a node keeps the context that its connections share; its owner makes it and releases
// it (releaseTlsContextShare). A context is libldap's, counted: the share holds one count and
// each connection given it another, dropped when the connection is unbound, so a context that
// the share replaced lives on until the last connection made with it is gone.
struct TlsContextShare {
  std::mutex lock;  // held while a context is made or handed out, never across traffic
  uint64_t generation = 0;
  bool known = false;  // `generation`'s files were tried: `context` is what they gave
  void *context =
      nullptr;  // null when they gave none (a file missing, a key not the certificate's)
};

// A share with no context yet; null when no memory was left.
TlsContextShare *createTlsContextShare();
// Drops the share's count and releases it; null is accepted.
void releaseTlsContextShare(TlsContextShare *share);

// Gives `connection` the context made from `files` under `files.generation`: the one the share
// holds, or one made now on this connection (its files read) and kept in the share. A message
// of settings older than the share's gets a context of its own. False when the files give no
// context: then every later connection of that generation fails at once, without reading them
// again.
bool setSharedTlsFiles(LDAP *connection, const TlsFiles &files, TlsContextShare &share);

}  // namespace ostrel
