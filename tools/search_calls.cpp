// libldap's two search calls, counted per thread and handed on. Linked into ostrel-run alone,
// which exports just these two symbols (search_calls.list), so nothing else of the runner can
// stand in for a symbol of the module or its libraries.
#include "tools/search_calls.hpp"

#include <dlfcn.h>
#include <ldap.h>

#include <cstdlib>

namespace ostrel::run {

namespace {

thread_local unsigned long searches = 0;

// libldap's own definition, the next one after ours.
template <typename Call>
Call nextDefinition(const char *name) {
  void *found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();  // libldap is linked: it is always there
  return reinterpret_cast<Call>(found);
}

}  // namespace

unsigned long searchesOnThisThread() { return searches; }

}  // namespace ostrel::run

extern "C" int ldap_search_ext(LDAP *ld, const char *base, int scope, const char *filter,
                               char **attrs, int attrsonly, LDAPControl **serverctrls,
                               LDAPControl **clientctrls, struct timeval *timeout, int sizelimit,
                               int *msgidp) {
  using Call = int (*)(LDAP *, const char *, int, const char *, char **, int, LDAPControl **,
                       LDAPControl **, struct timeval *, int, int *);
  static const Call next = ostrel::run::nextDefinition<Call>("ldap_search_ext");
  ++ostrel::run::searches;
  return next(ld, base, scope, filter, attrs, attrsonly, serverctrls, clientctrls, timeout,
              sizelimit, msgidp);
}

extern "C" int ldap_search_ext_s(LDAP *ld, const char *base, int scope, const char *filter,
                                 char **attrs, int attrsonly, LDAPControl **serverctrls,
                                 LDAPControl **clientctrls, struct timeval *timeout, int sizelimit,
                                 LDAPMessage **res) {
  using Call = int (*)(LDAP *, const char *, int, const char *, char **, int, LDAPControl **,
                       LDAPControl **, struct timeval *, int, LDAPMessage **);
  static const Call next = ostrel::run::nextDefinition<Call>("ldap_search_ext_s");
  ++ostrel::run::searches;
  return next(ld, base, scope, filter, attrs, attrsonly, serverctrls, clientctrls, timeout,
              sizelimit, res);
}
