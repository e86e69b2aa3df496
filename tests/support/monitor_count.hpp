// slapd's own count of the operations of one kind that it completed, read from its monitor
// (the "database monitor" that a test's directory configures) by an anonymous search, which
// binds nothing itself.
#pragma once

#include <ldap.h>

#include <memory>
#include <string>

namespace ostrel::testing {

// The `operation`s ("Bind", "Search") that the server at `url` completed so far, as its
// monitor tells it (this reading's own search not yet among them: the next one counts it);
// -1 when the monitor cannot be read.
inline long completedOperations(const std::string &url, const std::string &operation) {
  struct Unbind {
    void operator()(LDAP *connection) const { ldap_unbind_ext_s(connection, nullptr, nullptr); }
  };
  LDAP *raw = nullptr;
  if (ldap_initialize(&raw, url.c_str()) != LDAP_SUCCESS) return -1;
  std::unique_ptr<LDAP, Unbind> connection(raw);
  int version = LDAP_VERSION3;
  ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
  char attribute[] = "monitorOpCompleted";
  char *attributes[] = {attribute, nullptr};
  const std::string base = "cn=" + operation + ",cn=Operations,cn=Monitor";
  LDAPMessage *result = nullptr;
  const int code = ldap_search_ext_s(raw, base.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                                     attributes, 0, nullptr, nullptr, nullptr, 0, &result);
  long count = -1;
  LDAPMessage *entry = code == LDAP_SUCCESS ? ldap_first_entry(raw, result) : nullptr;
  berval **values = entry != nullptr ? ldap_get_values_len(raw, entry, attribute) : nullptr;
  if (values != nullptr && values[0] != nullptr)
    count = std::stol(std::string(values[0]->bv_val, values[0]->bv_len));
  ldap_value_free_len(values);
  ldap_msgfree(result);
  return count;
}

}  // namespace ostrel::testing
