// Interposes libldap's search calls in the test executable (exported with -rdynamic), so
// that what a loaded module asks for is recorded before it reaches libldap: the synchronous
// call, and the asynchronous one that a search read as it arrives is made with.
#include "tests/support/ldap_search_record.hpp"

#include <mutex>

#include <ldap.h>

#include "tests/support/interposed_call.hpp"

namespace {

using ostrel::testing::nextDefinition;
using ostrel::testing::OutermostCall;

std::mutex mutex;
std::vector<ostrel::testing::AskedSearch> searches;
// libldap may make its synchronous search through its asynchronous one: the outermost call
// is the one asked.
thread_local int depth = 0;

void record(LDAP *handle, LDAP_CONST char *base, int scope, LDAP_CONST char *filter,
            char **attributes, int sizeLimit, LDAPControl **controls) {
  ostrel::testing::AskedSearch asked{base ? base : "", scope,     filter ? filter : "",
                                     std::nullopt,     sizeLimit, {}};
  for (LDAPControl **control = controls; control != nullptr && *control != nullptr; ++control)
    asked.controls.push_back((*control)->ldctl_oid);
  // Controls set on the handle go with every request made on it: they count too.
  LDAPControl **onHandle = nullptr;
  if (ldap_get_option(handle, LDAP_OPT_SERVER_CONTROLS, &onHandle) == LDAP_OPT_SUCCESS &&
      onHandle != nullptr) {
    for (LDAPControl **control = onHandle; *control != nullptr; ++control)
      asked.controls.push_back((*control)->ldctl_oid);
    ldap_controls_free(onHandle);
  }
  if (attributes != nullptr) {
    asked.attributes.emplace();
    for (char **name = attributes; *name != nullptr; ++name) asked.attributes->push_back(*name);
  }
  std::lock_guard lock(mutex);
  searches.push_back(std::move(asked));
}

}  // namespace

namespace ostrel::testing {
std::vector<AskedSearch> askedSearches() {
  std::lock_guard lock(mutex);
  return searches;
}
}  // namespace ostrel::testing

extern "C" int ldap_search_ext_s(LDAP *handle, LDAP_CONST char *base, int scope,
                                 LDAP_CONST char *filter, char **attributes, int attributesOnly,
                                 LDAPControl **serverControls, LDAPControl **clientControls,
                                 struct timeval *timeout, int sizeLimit, LDAPMessage **result) {
  using Search = int (*)(LDAP *, LDAP_CONST char *, int, LDAP_CONST char *, char **, int,
                         LDAPControl **, LDAPControl **, struct timeval *, int, LDAPMessage **);
  static auto real = nextDefinition<Search>("ldap_search_ext_s");
  OutermostCall guard(depth);
  if (guard.outermost()) record(handle, base, scope, filter, attributes, sizeLimit, serverControls);
  return real(handle, base, scope, filter, attributes, attributesOnly, serverControls,
              clientControls, timeout, sizeLimit, result);
}

extern "C" int ldap_search_ext(LDAP *handle, LDAP_CONST char *base, int scope,
                               LDAP_CONST char *filter, char **attributes, int attributesOnly,
                               LDAPControl **serverControls, LDAPControl **clientControls,
                               struct timeval *timeout, int sizeLimit, int *messageId) {
  using Search = int (*)(LDAP *, LDAP_CONST char *, int, LDAP_CONST char *, char **, int,
                         LDAPControl **, LDAPControl **, struct timeval *, int, int *);
  static auto real = nextDefinition<Search>("ldap_search_ext");
  OutermostCall guard(depth);
  if (guard.outermost()) record(handle, base, scope, filter, attributes, sizeLimit, serverControls);
  return real(handle, base, scope, filter, attributes, attributesOnly, serverControls,
              clientControls, timeout, sizeLimit, messageId);
}
