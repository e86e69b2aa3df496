// A node's TLS context, made on the first connection that needs it and handed to the rest.
#include "rules/tls_context_share.h"

#include <new>

#include "rules/tls_files.h"

// Drops one count of a context that LDAP_OPT_X_TLS_CTX handed out. libldap exports it as the
// counterpart of that option but leaves it out of its installed headers.
extern "C" void ldap_pvt_tls_ctx_free(void *context);

namespace ostrel {

namespace {

// The count that the share holds on a context made on `connection`, or null.
void *takeContext(LDAP *connection) {
  void *context = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_X_TLS_CTX, &context) != LDAP_OPT_SUCCESS) return nullptr;
  return context;
}

void dropContext(void *context) {
  if (context != nullptr) ldap_pvt_tls_ctx_free(context);
}

}  // namespace

TlsContextShare *createTlsContextShare() { return new (std::nothrow) TlsContextShare; }

void releaseTlsContextShare(TlsContextShare *share) {
  if (share == nullptr) return;
  dropContext(share->context);
  delete share;
}

bool setSharedTlsFiles(LDAP *connection, const TlsFiles &files, TlsContextShare &share) {
  std::lock_guard<std::mutex> guard(share.lock);
  if (share.known && files.generation < share.generation) {
    return makeOwnTlsContext(connection, files);
  }
  if (!share.known || files.generation > share.generation) {
    // Under the lock: connections that arrive meanwhile wait for this context and share it,
    // instead of each reading the files.
    void *made = makeOwnTlsContext(connection, files) ? takeContext(connection) : nullptr;
    dropContext(share.context);
    share.context = made;
    share.generation = files.generation;
    share.known = true;
    // The connection holds a count of its own on the context it was made with.
    return made != nullptr;
  }
  return share.context != nullptr &&
         ldap_set_option(connection, LDAP_OPT_X_TLS_CTX, share.context) == LDAP_OPT_SUCCESS;
}

}  // namespace ostrel
