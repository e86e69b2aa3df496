// Interposes libldap's connection calls in the test executable (exported with -rdynamic),
// so that the calls a loaded module makes are counted before they reach libldap.
#include "tests/support/ldap_connection_count.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <ldap.h>
#include <openldap.h>

namespace {

std::atomic<std::size_t> opened{0};
std::atomic<std::size_t> unbound{0};
std::atomic<std::size_t> bound{0};
// libldap may call its own entries from inside one another: count the outermost call only.
thread_local int depth = 0;

template <typename Function>
Function next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct Depth {
  bool outermost = depth++ == 0;
  ~Depth() { --depth; }
};

// Handles made with no address at all: they never connect (the module reads results with
// one per thread), so they are no connection, neither when made nor when unbound.
std::mutex addresslessLock;
std::vector<LDAP *> addressless;

bool forgetAddressless(LDAP *handle) {
  std::lock_guard<std::mutex> guard(addresslessLock);
  auto found = std::find(addressless.begin(), addressless.end(), handle);
  if (found == addressless.end()) return false;
  addressless.erase(found);
  return true;
}

}  // namespace

namespace ostrel::testing {
LdapConnectionCount ldapConnectionCount() { return {opened.load(), unbound.load(), bound.load()}; }
}  // namespace ostrel::testing

extern "C" {

LDAP *ldap_init(LDAP_CONST char *host, int port) {
  static auto real = next<LDAP *(*)(LDAP_CONST char *, int)>("ldap_init");
  Depth guard;
  LDAP *handle = real(host, port);
  if (handle != nullptr && guard.outermost) ++opened;
  return handle;
}

LDAP *ldap_open(LDAP_CONST char *host, int port) {
  static auto real = next<LDAP *(*)(LDAP_CONST char *, int)>("ldap_open");
  Depth guard;
  LDAP *handle = real(host, port);
  if (handle != nullptr && guard.outermost) ++opened;
  return handle;
}

int ldap_initialize(LDAP **handle, LDAP_CONST char *url) {
  static auto real = next<int (*)(LDAP **, LDAP_CONST char *)>("ldap_initialize");
  Depth guard;
  int result = real(handle, url);
  if (result == LDAP_SUCCESS && *handle != nullptr && guard.outermost) {
    if (url == nullptr) {
      std::lock_guard<std::mutex> remember(addresslessLock);
      addressless.push_back(*handle);
    } else {
      ++opened;
    }
  }
  return result;
}

// A connection that the module connected itself and handed to libldap.
int ldap_init_fd(ber_socket_t descriptor, int protocol, LDAP_CONST char *url, LDAP **handle) {
  static auto real = next<int (*)(ber_socket_t, int, LDAP_CONST char *, LDAP **)>("ldap_init_fd");
  Depth guard;
  int result = real(descriptor, protocol, url, handle);
  if (result == LDAP_SUCCESS && *handle != nullptr && guard.outermost) ++opened;
  return result;
}

int ldap_simple_bind_s(LDAP *handle, LDAP_CONST char *dn, LDAP_CONST char *password) {
  static auto real =
      next<int (*)(LDAP *, LDAP_CONST char *, LDAP_CONST char *)>("ldap_simple_bind_s");
  Depth guard;
  if (guard.outermost) ++bound;
  return real(handle, dn, password);
}

int ldap_unbind(LDAP *handle) {
  static auto real = next<int (*)(LDAP *)>("ldap_unbind");
  Depth guard;
  if (guard.outermost && !forgetAddressless(handle)) ++unbound;
  return real(handle);
}

int ldap_unbind_ext(LDAP *handle, LDAPControl **serverControls, LDAPControl **clientControls) {
  static auto real = next<int (*)(LDAP *, LDAPControl **, LDAPControl **)>("ldap_unbind_ext");
  Depth guard;
  if (guard.outermost && !forgetAddressless(handle)) ++unbound;
  return real(handle, serverControls, clientControls);
}

int ldap_unbind_s(LDAP *handle) {
  static auto real = next<int (*)(LDAP *)>("ldap_unbind_s");
  Depth guard;
  if (guard.outermost && !forgetAddressless(handle)) ++unbound;
  return real(handle);
}

}  // extern "C"
