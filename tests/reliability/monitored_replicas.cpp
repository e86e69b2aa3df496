// The node's settings over replicas, and the monitor's count of completed searches, read with
// libldap.
#include "tests/reliability/monitored_replicas.hpp"

#include <ldap.h>

#include <memory>

#include "host/host.hpp"
#include "tests/reliability/example_directory.hpp"

namespace ostrel::reliability {

namespace {

struct Unbind {
  void operator()(LDAP *connection) const { ldap_unbind_ext_s(connection, nullptr, nullptr); }
};

}  // namespace

host::NodeSettings replicaSettings(const std::string &serverList,
                                   const std::string &readerPassword) {
  host::NodeSettings settings = readerSettings(readerPassword);
  settings[u"Server"] = host::widen(serverList);
  settings[u"FilterElement"] = u"Root.Query.Filter";
  return settings;
}

testbed::DirectoryOptions monitoredDirectory(const std::string &readerPassword) {
  testbed::DirectoryOptions options = exampleDirectory(readerPassword);
  options.globalLines.push_back("database monitor");
  return options;
}

long completedSearches(const testbed::DirectoryServer &server) {
  LDAP *raw = nullptr;
  if (ldap_initialize(&raw, server.url().c_str()) != LDAP_SUCCESS) return -1;
  std::unique_ptr<LDAP, Unbind> connection(raw);
  int version = LDAP_VERSION3;
  ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
  char attribute[] = "monitorOpCompleted";
  char *attributes[] = {attribute, nullptr};
  LDAPMessage *result = nullptr;
  const int code =
      ldap_search_ext_s(raw, "cn=Search,cn=Operations,cn=Monitor", LDAP_SCOPE_BASE,
                        "(objectClass=*)", attributes, 0, nullptr, nullptr, nullptr, 0, &result);
  long count = -1;
  LDAPMessage *entry = code == LDAP_SUCCESS ? ldap_first_entry(raw, result) : nullptr;
  berval **values = entry != nullptr ? ldap_get_values_len(raw, entry, attribute) : nullptr;
  if (values != nullptr && values[0] != nullptr)
    count = std::stol(std::string(values[0]->bv_val, values[0]->bv_len));
  ldap_value_free_len(values);
  ldap_msgfree(result);
  return count;
}

}  // namespace ostrel::reliability
