// A server's addresses connected in turn within a bound, the socket then libldap's.
#include "rules/bounded_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <openldap.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "rules/directory_connection.h"
#include "rules/node_clocks.h"
#include "rules/socket_layers.h"

namespace ostrel {

namespace {

struct FreeUrlDescription {
  void operator()(LDAPURLDesc *description) const noexcept { ldap_free_urldesc(description); }
};
using UrlDescription = std::unique_ptr<LDAPURLDesc, FreeUrlDescription>;

struct FreeAddresses {
  void operator()(addrinfo *addresses) const noexcept { freeaddrinfo(addresses); }
};
using Addresses = std::unique_ptr<addrinfo, FreeAddresses>;

// A socket descriptor until libldap takes it over.
struct Socket {
  int descriptor = -1;
  Socket() = default;
  Socket(const Socket &) = delete;
  Socket &operator=(const Socket &) = delete;
  ~Socket() {
    if (descriptor >= 0) close(descriptor);
  }
  int release() {
    int taken = descriptor;
    descriptor = -1;
    return taken;
  }
};

// A connect that waits in poll(2) no longer than `bound`; the socket is left blocking, as
// libldap's synchronous calls expect it. `*timedOut` tells a wait that ran out.
bool connectAddress(int descriptor, const addrinfo &address, const timeval &bound, bool *timedOut) {
  *timedOut = false;
  if (connect(descriptor, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return false;
    const long long deadline = monotonicMilliseconds() +
                               static_cast<long long>(bound.tv_sec) * 1000 + bound.tv_usec / 1000;
    for (;;) {
      long long left = deadline - monotonicMilliseconds();
      if (left < 0) left = 0;
      pollfd watched = {descriptor, POLLOUT, 0};
      int ready = poll(&watched, 1, static_cast<int>(left));
      if (ready > 0) break;
      *timedOut = ready == 0;
      if (ready == 0 || errno != EINTR) return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return false;
  }
  int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Ends the lookup at `stage` with `code` and gives null.
LdapConnection failedAt(DirectoryOutcome &outcome, LookupStage stage, int code) {
  endAt(outcome, stage, code);
  return nullptr;
}

// The TLS handshake on a connected handle, within its network time-out: libldap bounds it in
// poll(2) only on a non-blocking socket of a handle that connects asynchronously, so both are
// switched on for the handshake alone. A failure is told in `outcome`, with libldap's word of
// what the TLS library said.
bool handshakeWithinBound(LDAP *connection, DirectoryOutcome &outcome) {
  Sockbuf *buffer = nullptr;
  if (ldap_get_option(connection, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS ||
      buffer == nullptr ||
      ldap_set_option(connection, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_ON) != LDAP_OPT_SUCCESS) {
    endAt(outcome, STAGE_TLS, LDAP_LOCAL_ERROR);
    return false;
  }
  ber_sockbuf_ctrl(buffer, LBER_SB_OPT_SET_NONBLOCK, reinterpret_cast<void *>(1));
  int code = ldap_install_tls(connection);
  ber_sockbuf_ctrl(buffer, LBER_SB_OPT_SET_NONBLOCK, nullptr);
  if (ldap_set_option(connection, LDAP_OPT_CONNECT_ASYNC, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS &&
      code == LDAP_SUCCESS) {
    code = LDAP_LOCAL_ERROR;
  }
  if (code == LDAP_SUCCESS) return true;
  endStep(outcome, connection, STAGE_TLS, code);
  return false;
}

LdapConnection connectedHandle(Socket &socket, const char *url, const timeval &bound,
                               const TlsFiles &files, bool tls, DirectoryOutcome &outcome) {
  LDAP *handle = nullptr;
  if (ldap_init_fd(socket.descriptor, LDAP_PROTO_TCP, url, &handle) != LDAP_SUCCESS) {
    return failedAt(outcome, STAGE_CONNECT, LDAP_NO_MEMORY);
  }
  socket.release();  // the handle closes it when it is unbound
  LdapConnection connection(handle);
  Sockbuf *buffer = nullptr;
  // Before the handshake, which writes too.
  if (ldap_get_option(handle, LDAP_OPT_SOCKBUF, &buffer) != LDAP_OPT_SUCCESS ||
      !addSocketLayers(buffer) ||
      ldap_set_option(handle, LDAP_OPT_NETWORK_TIMEOUT, &bound) != LDAP_OPT_SUCCESS) {
    return failedAt(outcome, STAGE_CONNECT, LDAP_LOCAL_ERROR);
  }
  if (!setTlsFiles(handle, files)) return failedAt(outcome, STAGE_TLS, LDAP_LOCAL_ERROR);
  if (tls && !handshakeWithinBound(handle, outcome)) return nullptr;
  return connection;
}

}  // namespace

LdapConnection connectWithinBound(const char *url, const timeval &bound, const TlsFiles &files,
                                  DirectoryOutcome &outcome) {
  LDAPURLDesc *parsed = nullptr;
  if (ldap_url_parse(url, &parsed) != LDAP_URL_SUCCESS)
    return failedAt(outcome, STAGE_CONNECT, LDAP_PARAM_ERROR);
  UrlDescription description(parsed);
  const bool tls = strcasecmp(parsed->lud_scheme, "ldaps") == 0;
  if ((!tls && strcasecmp(parsed->lud_scheme, "ldap") != 0) || parsed->lud_host == nullptr ||
      parsed->lud_host[0] == '\0') {
    LdapConnection connection = initializeFromUrl(url);
    if (!connection ||
        ldap_set_option(connection.get(), LDAP_OPT_NETWORK_TIMEOUT, &bound) != LDAP_OPT_SUCCESS)
      return failedAt(outcome, STAGE_CONNECT, LDAP_LOCAL_ERROR);
    if (!setTlsFiles(connection.get(), files))
      return failedAt(outcome, STAGE_TLS, LDAP_LOCAL_ERROR);
    return connection;
  }
  char service[16];
  std::snprintf(service, sizeof service, "%d",
                parsed->lud_port != 0 ? parsed->lud_port : (tls ? LDAPS_PORT : LDAP_PORT));
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *found = nullptr;
  if (getaddrinfo(parsed->lud_host, service, &hints, &found) != 0)
    return failedAt(outcome, STAGE_CONNECT, LDAP_CONNECT_ERROR);
  Addresses addresses(found);
  bool timedOut = false;
  for (const addrinfo *address = found; address != nullptr; address = address->ai_next) {
    Socket socket;
    socket.descriptor =
        ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                 address->ai_protocol);
    if (socket.descriptor < 0 || !connectAddress(socket.descriptor, *address, bound, &timedOut))
      continue;
    // An address that connects but gives no TLS ends this server's try, as in libldap.
    return connectedHandle(socket, url, bound, files, tls, outcome);
  }
  // The last address tells: a wait that ran out is the node's Timeout, else a refusal.
  failedAt(outcome, STAGE_CONNECT, timedOut ? LDAP_TIMEOUT : LDAP_CONNECT_ERROR);
  if (timedOut) outcome.namedBy = TIMEOUT;
  return nullptr;
}

bool startTlsWithinBound(LDAP *connection, DirectoryOutcome &outcome) {
  if (ldap_tls_inplace(connection)) return true;
  char *answerName = nullptr;
  berval *answerData = nullptr;
  int code = ldap_extended_operation_s(connection, LDAP_EXOP_START_TLS, nullptr, nullptr, nullptr,
                                       &answerName, &answerData);
  LdapText ownedName(answerName);
  ber_bvfree(answerData);
  if (code == LDAP_SUCCESS) return handshakeWithinBound(connection, outcome);
  endStep(outcome, connection, STAGE_TLS, code);
  return false;
}

}  // namespace ostrel
