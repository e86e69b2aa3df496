// A GSSAPI bind with the process's Kerberos credentials (a client keytab), against a slapd
// whose service key comes from a KDC that the test bed starts for this program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testbed/kerberos_realm.hpp"
#include "testbed/process_resources.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::testing {
namespace {

// The realm and the environment that libldap, the Kerberos library and slapd read once, at
// their first use: set before the directory starts. The service is named by the address the
// client dials (SASL_NOCANON), so that no name lookup is needed.
testbed::KerberosRealm &realm() {
  static testbed::KerberosRealm kdc;  // stopped, by its pid, at exit
  static const bool prepared = [] {
    setenv("KRB5_KTNAME", kdc.addPrincipal("ldap/127.0.0.1").c_str(), 1);
    setenv("KRB5_CLIENT_KTNAME", kdc.addPrincipal("flow").c_str(), 1);
    setenv("KRB5CCNAME", "MEMORY:", 1);
    setenv("LDAPSASL_NOCANON", "on", 1);
    return true;
  }();
  (void)prepared;
  return kdc;
}

support::DirectoryEnvironment *const directory = support::addDirectoryEnvironment([] {
  realm();
  testbed::DirectoryOptions options;
  options.ldif = testbed::suffixEntryLdif(options.suffix) +
                 "\ndn: uid=flow,dc=example,dc=com\nobjectClass: account\nuid: flow\n";
  options.globalLines = {
      "sasl-host 127.0.0.1", std::string("sasl-realm ") + testbed::KerberosRealm::REALM,
      R"(authz-regexp "^uid=([^,]+)(,cn=ostrel.test)?,cn=gssapi,cn=auth$" "uid=$1,dc=example,dc=com")"};
  // Only the flow's own entry reads anything.
  options.databaseLines = {"access to * by dn.exact=\"uid=flow,dc=example,dc=com\" read by * none"};
  return options;
}());

const Tree INPUT = element(u"Root");

TEST(KerberosBind, GssapiBindsAsTheKeytabsPrincipal) {
  const std::size_t descriptors = testbed::openDescriptorCount();
  const testbed::DirectoryServer &server = directory->server();
  struct Case {
    const char *bindMethod;
    std::u16string terminal;
    std::size_t entries;
  } cases[] = {
      {"GSSAPI", u"out", 2}, {"", u"failure", 0},  // anonymous: nothing to read, so no base either
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("BindMethod=") + c.bindMethod);
    CollectedNode node({{u"Server", widen(server.url())},
                        {u"Searchbase", u"dc=example,dc=com"},
                        {u"Filter", u"(objectClass=*)"},
                        {u"SearchResultsRoot", u"Root.Results"},
                        {u"Timeout", u"10"},
                        {u"BindMethod", widen(c.bindMethod)}});
    std::vector<host::Delivery> deliveries = node.run(INPUT);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, c.terminal);
    const Tree *results = at(deliveries[0].message, {u"Results"});
    EXPECT_EQ(results != nullptr ? entries(*results).size() : 0u, c.entries);
  }
  EXPECT_EQ(ldapConnectionCount().live(), 0u) << "a connection was left open";
  EXPECT_EQ(testbed::openDescriptorCount(), descriptors) << "a descriptor was left open";
}

}  // namespace
}  // namespace ostrel::testing
