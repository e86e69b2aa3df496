// Interposes libldap's connection calls in the test executable (exported with -rdynamic),
// so that the calls a loaded module makes are counted before they reach libldap.
#include "tests/support/ldap_connection_count.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <ldap.h>
#include <openldap.h>

#include "tests/support/interposed_call.hpp"

namespace {

using ostrel::testing::nextDefinition;
using ostrel::testing::OutermostCall;

std::atomic<std::size_t> opened{0};
std::atomic<std::size_t> unbound{0};
std::atomic<std::size_t> bound{0};
thread_local int depth = 0;  // this interposer's calls in progress on the thread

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
  static auto real = nextDefinition<LDAP *(*)(LDAP_CONST char *, int)>("ldap_init");
  OutermostCall guard(depth);
  LDAP *handle = real(host, port);
  if (handle != nullptr && guard.outermost()) ++opened;
  return handle;
}

LDAP *ldap_open(LDAP_CONST char *host, int port) {
  static auto real = nextDefinition<LDAP *(*)(LDAP_CONST char *, int)>("ldap_open");
  OutermostCall guard(depth);
  LDAP *handle = real(host, port);
  if (handle != nullptr && guard.outermost()) ++opened;
  return handle;
}

int ldap_initialize(LDAP **handle, LDAP_CONST char *url) {
  static auto real = nextDefinition<int (*)(LDAP **, LDAP_CONST char *)>("ldap_initialize");
  OutermostCall guard(depth);
  int result = real(handle, url);
  if (result == LDAP_SUCCESS && *handle != nullptr && guard.outermost()) {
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
  static auto real =
      nextDefinition<int (*)(ber_socket_t, int, LDAP_CONST char *, LDAP **)>("ldap_init_fd");
  OutermostCall guard(depth);
  int result = real(descriptor, protocol, url, handle);
  if (result == LDAP_SUCCESS && *handle != nullptr && guard.outermost()) ++opened;
  return result;
}

int ldap_simple_bind_s(LDAP *handle, LDAP_CONST char *dn, LDAP_CONST char *password) {
  static auto real =
      nextDefinition<int (*)(LDAP *, LDAP_CONST char *, LDAP_CONST char *)>("ldap_simple_bind_s");
  OutermostCall guard(depth);
  if (guard.outermost()) ++bound;
  return real(handle, dn, password);
}

int ldap_unbind(LDAP *handle) {
  static auto real = nextDefinition<int (*)(LDAP *)>("ldap_unbind");
  OutermostCall guard(depth);
  if (guard.outermost() && !forgetAddressless(handle)) ++unbound;
  return real(handle);
}

int ldap_unbind_ext(LDAP *handle, LDAPControl **serverControls, LDAPControl **clientControls) {
  static auto real =
      nextDefinition<int (*)(LDAP *, LDAPControl **, LDAPControl **)>("ldap_unbind_ext");
  OutermostCall guard(depth);
  if (guard.outermost() && !forgetAddressless(handle)) ++unbound;
  return real(handle, serverControls, clientControls);
}

int ldap_unbind_s(LDAP *handle) {
  static auto real = nextDefinition<int (*)(LDAP *)>("ldap_unbind_s");
  OutermostCall guard(depth);
  if (guard.outermost() && !forgetAddressless(handle)) ++unbound;
  return real(handle);
}

}  // extern "C"
