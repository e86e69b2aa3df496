// SASL binds through ldap_sasl_interactive_bind_s with an interaction that asks nothing.
#include "rules/sasl_bind.h"

#include <sasl/sasl.h>

#include <cstring>

namespace ostrel {

namespace {

// Each prompt takes its default (for the authorization identity there is none, which asks
// for the authenticated identity itself); the node has nothing of its own to give.
int answerQuietly(LDAP *, unsigned, void *, void *prompts) {
  for (sasl_interact_t *prompt = static_cast<sasl_interact_t *>(prompts);
       prompt != nullptr && prompt->id != SASL_CB_LIST_END; ++prompt) {
    const char *answer = prompt->defresult != nullptr ? prompt->defresult : "";
    prompt->result = answer;
    prompt->len = static_cast<unsigned>(std::strlen(answer));
  }
  return LDAP_SUCCESS;
}

}  // namespace

const char *saslMechanismOf(BindMethodValue method) {
  switch (method) {
    case BIND_METHOD_EXTERNAL:
      return "EXTERNAL";
    case BIND_METHOD_GSSAPI:
      return "GSSAPI";
    default:
      return nullptr;
  }
}

int saslBind(LDAP *connection, const char *mechanism) {
  return ldap_sasl_interactive_bind_s(connection, nullptr, mechanism, nullptr, nullptr,
                                      LDAP_SASL_QUIET, answerQuietly, nullptr);
}

}  // namespace ostrel
