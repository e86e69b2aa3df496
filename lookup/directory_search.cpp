// The directory work of one message: connect, bind, search, and the release afterwards.
#include "lookup/directory_search.h"

#include <utility>

#include "lookup/directory_connection.h"

namespace ostrel {

namespace {

int searchSubtree(DirectoryState &state, const char *base, const char *filter);
void finishSearch(DirectoryState &state, int code);
bool isBrokenConnection(int code);
bool setTimeouts(LDAP *connection, int seconds);
bool prepareConnection(LDAP *connection, int timeoutSeconds);
bool startTls(LDAP *connection);

}  // namespace

DirectoryState searchDirectory(const char *server, const char *portText, const char *bindDn,
                               const char *password, const char *base, const char *filter,
                               const ConnectionSettings &settings) {
  DirectoryState state;
  SigpipeGuard guard;
  const int port = readPortNumber(portText);
  const bool keeping = settings.pool != nullptr && settings.keepConnections > 0;
  if (!keeping && settings.pool != nullptr &&
      settings.pool->freeCount.load(std::memory_order_relaxed) > 0) {
    closeKeptConnections(*settings.pool);  // the node no longer keeps any
  }
  if (keeping) {
    state.pool = settings.pool;
    state.keepLimit = settings.keepConnections;
    state.key = connectionKey(*state.pool, server, port, bindDn, password, settings.timeoutSeconds,
                              settings.startTls);
    state.connection =
        takeKeptConnection(*state.pool, state.key, state.keepLimit, monotonicSeconds());
    if (state.connection) {
      int code = searchSubtree(state, base, filter);
      if (!isBrokenConnection(code)) {
        finishSearch(state, code);
        return state;
      }
      // The server closed it while it was kept, or it broke: a search changes nothing, so it
      // is made once more, on a connection of its own.
      state.result.reset();
      state.connection.reset();
    }
  }

  // The handle is only prepared here: an unreachable server shows as a failed bind.
  state.connection = openDirectoryConnection(server, port);
  if (!state.connection) {
    state.failed = true;
    return state;
  }
  if (!prepareConnection(state.connection.get(), settings.timeoutSeconds)) {
    state.failed = true;
    return state;
  }
  // Without TLS the password is never sent: the message goes to "failure" instead.
  if (settings.startTls && !startTls(state.connection.get())) {
    state.failed = true;
    return state;
  }
  // A refused bind leaves the connection unkept: it is unbound with the message.
  if (ldap_simple_bind_s(state.connection.get(), bindDn, password) != LDAP_SUCCESS) {
    state.failed = true;
    return state;
  }
  finishSearch(state, searchSubtree(state, base, filter));
  return state;
}

void closeDirectoryConnection(DirectoryState &state) {
  state.result.reset();
  if (state.keepable && state.connection) {
    giveBackConnection(*state.pool, std::move(state.connection), state.key, state.keepLimit,
                       monotonicSeconds());
  }
  state.keepable = false;
  state.connection.reset();
}

namespace {

int searchSubtree(DirectoryState &state, const char *base, const char *filter) {
  LDAPMessage *result = nullptr;
  int code =
      ldap_search_s(state.connection.get(), base, LDAP_SCOPE_SUBTREE, filter, nullptr, 0, &result);
  // A failed search may still have stored a result, entries and all: it is owned either way.
  state.result.reset(result);
  return code;
}

// Whether the connection is known to be sound and bound after a search that gave `code`:
// the server answered the request itself, and the answer says nothing of the session.
// Anything else (the client gave up waiting, the server is going away) is not kept.
bool leavesConnectionSound(int code) {
  switch (code) {
    case LDAP_SUCCESS:
    case LDAP_TIMELIMIT_EXCEEDED:
    case LDAP_SIZELIMIT_EXCEEDED:
    case LDAP_REFERRAL:
    case LDAP_ADMINLIMIT_EXCEEDED:
    case LDAP_NO_SUCH_OBJECT:
    case LDAP_INVALID_DN_SYNTAX:
    case LDAP_INSUFFICIENT_ACCESS:
    case LDAP_FILTER_ERROR:  // refused by the client: nothing was sent
      return true;
    default:
      return false;
  }
}

void finishSearch(DirectoryState &state, int code) {
  state.failed = code != LDAP_SUCCESS;
  state.keepable = state.pool != nullptr && leavesConnectionSound(code);
}

// The codes with which libldap reports a connection that the server closed or that broke,
// and the server's own word that it is going away.
bool isBrokenConnection(int code) {
  return code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_UNAVAILABLE;
}

// The node's own bound on connecting (each address tried) and on waiting for each answer,
// in place of the process-wide settings; 0 leaves those.
bool setTimeouts(LDAP *connection, int seconds) {
  if (seconds <= 0) return true;
  timeval bound = {seconds, 0};
  return ldap_set_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &bound) == LDAP_OPT_SUCCESS &&
         ldap_set_option(connection, LDAP_OPT_TIMEOUT, &bound) == LDAP_OPT_SUCCESS;
}

// A connect that waits no longer than the network time-out, when one is in force (the node's,
// or libldap's own from ldap.conf or the environment): asynchronous, so that libldap waits in
// poll with that bound for the connection and for each step of a TLS handshake, where a
// blocking connect lets a server that never completes the handshake hold the message for ever.
bool boundConnect(LDAP *connection) {
  timeval *bound = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_NETWORK_TIMEOUT, &bound) != LDAP_OPT_SUCCESS)
    return false;
  const bool inForce = bound != nullptr;
  ldap_memfree(bound);
  return !inForce ||
         ldap_set_option(connection, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_ON) == LDAP_OPT_SUCCESS;
}

// The handle starts at LDAP v2, which current servers refuse. Referrals are never chased: a
// chase connects wherever a server says, outside the node's bound and outside TLS, binds
// there, and mixes that directory's entries with this one's. Every other option keeps
// libldap's default, so that ldap.conf can tune it, unless the node sets its own bound.
bool prepareConnection(LDAP *connection, int timeoutSeconds) {
  int version = LDAP_VERSION3;
  return ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
         ldap_set_option(connection, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
         setTimeouts(connection, timeoutSeconds) && boundConnect(connection);
}

// TLS on a connection that was opened in the clear. A server reached through ldaps:// has it
// from the start, so the connection is made first and looked at.
bool startTls(LDAP *connection) {
  if (ldap_connect(connection) != LDAP_SUCCESS) return false;
  if (ldap_tls_inplace(connection)) return true;
  return ldap_start_tls_s(connection, nullptr, nullptr) == LDAP_SUCCESS;
}

}  // namespace

}  // namespace ostrel
