// Interposes libldap's option calls in the test executable (exported with -rdynamic), so that
// the TLS contexts a loaded module makes and shares are seen before they reach libldap.
#include "tests/support/tls_context_record.hpp"

#include <mutex>

#include <ldap.h>

#include "tests/support/interposed_call.hpp"

namespace {

using ostrel::testing::nextDefinition;
using ostrel::testing::OutermostCall;

std::mutex lock;
ostrel::testing::TlsContextRecord record;
thread_local int depth = 0;  // this interposer's calls in progress on the thread

}  // namespace

namespace ostrel::testing {
TlsContextRecord tlsContextRecord() {
  std::lock_guard<std::mutex> guard(lock);
  return record;
}
}  // namespace ostrel::testing

extern "C" {

int ldap_set_option(LDAP *handle, int option, LDAP_CONST void *value) {
  static auto real = nextDefinition<int (*)(LDAP *, int, LDAP_CONST void *)>("ldap_set_option");
  OutermostCall guard(depth);
  int result = real(handle, option, value);
  if (guard.outermost() && handle != nullptr && result == LDAP_OPT_SUCCESS) {
    std::lock_guard<std::mutex> held(lock);
    if (option == LDAP_OPT_X_TLS_NEWCTX) ++record.made;
    if (option == LDAP_OPT_X_TLS_CTX) record.handed.push_back(value);
  }
  return result;
}

int ldap_get_option(LDAP *handle, int option, void *value) {
  static auto real = nextDefinition<int (*)(LDAP *, int, void *)>("ldap_get_option");
  OutermostCall guard(depth);
  int result = real(handle, option, value);
  if (guard.outermost() && handle != nullptr && result == LDAP_OPT_SUCCESS &&
      option == LDAP_OPT_X_TLS_CTX) {
    std::lock_guard<std::mutex> held(lock);
    record.kept.push_back(*static_cast<void **>(value));
  }
  return result;
}

}  // extern "C"
