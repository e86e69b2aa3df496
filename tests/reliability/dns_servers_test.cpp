// "dns:DOMAIN" in the Server list, through the loaded module, against three slapd replicas
// and a dnsmasq of the test's own (in namespaces of its own: the machine's resolver is never
// asked): the records' servers share the searches, a record removed drops its server at the
// next resolution (and not before: the node keeps the last answer for its TTL), and a domain
// without records fails the connection, named dns.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "testbed/dns_server.hpp"
#include "testbed/replica_set.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/reliability/monitored_replicas.hpp"
#include "tests/support/answer_clock_shift.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using host::NodeSettings;

const char READER_PASSWORD[] = "reader-secret";
const char DOMAIN_NAME[] = "example.test";

// SRV records of one priority and weight for the replicas whose indices are given, each target
// a name of its own that the DNS server gives as 127.0.0.1.
testbed::DnsRecords replicaRecords(const testbed::ReplicaSet &replicas,
                                   const std::vector<std::size_t> &present) {
  testbed::DnsRecords records;
  const auto target = [](std::size_t i) {
    return "replica" + std::to_string(i) + "." + DOMAIN_NAME;
  };
  for (std::size_t i : present)
    records.srv.push_back(
        {std::string("_ldap._tcp.") + DOMAIN_NAME, target(i), replicas[i].port(), 10, 10});
  // Every replica keeps its name: a removed record leaves its host there.
  for (std::size_t i = 0; i < replicas.size(); ++i) records.hosts.push_back({target(i)});
  records.localDomains = {DOMAIN_NAME};
  return records;
}

NodeSettings dnsSettings(const std::string &server) {
  NodeSettings settings = replicaSettings(server, READER_PASSWORD);
  settings[u"ServerOrder"] = u"rotate";
  settings[u"Timeout"] = u"5";
  settings[u"FailureDetail"] = u"1";
  return settings;
}

class DnsServers : public ::testing::Test {
 protected:
  // The searches each replica served for `lookups` lookups through the rig, one after another,
  // each on a new connection; none may fail.
  std::vector<long> servedFor(testing::CollectedNode &rig, int lookups) {
    std::vector<long> before;
    for (std::size_t i = 0; i < replicas.size(); ++i)
      before.push_back(completedSearches(replicas[i]));
    for (int m = 0; m < lookups; ++m) {
      std::vector<host::Delivery> deliveries = rig.run(userLookup(m % LOAD_USERS));
      EXPECT_EQ(deliveries.size(), 1u);
      if (!deliveries.empty()) {
        EXPECT_EQ(deliveries[0].terminalName, u"out") << "lookup " << m;
      }
    }
    host::clearLog();
    std::vector<long> served;
    for (std::size_t i = 0; i < replicas.size(); ++i)
      served.push_back(completedSearches(replicas[i]) - before[i] - 1);  // less the monitor's
    return served;
  }

  testbed::ReplicaSet replicas{monitoredDirectory(READER_PASSWORD)};
  testbed::DnsServer dns{replicaRecords(replicas, {0, 1, 2})};
};

TEST_F(DnsServers, TheDomainsRecordsServersShareTheSearches) {
  testing::CollectedNode rig(dnsSettings(std::string("dns:") + DOMAIN_NAME), u"dns");
  const std::vector<long> served = servedFor(rig, 300);
  for (std::size_t i = 0; i < served.size(); ++i)
    EXPECT_GE(served[i], 90) << "replica " << i << " of 300 lookups rotated over three";
}

TEST_F(DnsServers, ARecordRemovedDropsItsServerAtTheNextResolution) {
  testing::CollectedNode rig(dnsSettings(std::string("dns:") + DOMAIN_NAME), u"dns");
  EXPECT_GT(servedFor(rig, 30)[2], 0);
  dns.replaceRecords(replicaRecords(replicas, {0, 1}));
  const std::vector<long> kept = servedFor(rig, 30);
  EXPECT_GT(kept[2], 0) << "the last answer stands until it is a minute old: " << kept[0] << " "
                        << kept[1];
  testing::moveAnswerClock(61);
  const std::vector<long> served = servedFor(rig, 30);
  EXPECT_EQ(served[2], 0) << "resolved again: the removed record's server is gone";
  EXPECT_EQ(served[0] + served[1], 30);
}

// The first element of that name anywhere below `tree`, or null.
const host::Tree *findElement(const host::Tree &tree, std::u16string_view name) {
  if (tree.name == name) return &tree;
  for (const host::Tree &child : tree.children)
    if (const host::Tree *found = findElement(child, name)) return found;
  return nullptr;
}

TEST_F(DnsServers, ADomainWithoutRecordsFailsTheConnectionNamedDns) {
  struct Case {
    std::string server;
    const char16_t *terminal;
  };
  const std::string missing = std::string("dns:nowhere.") + DOMAIN_NAME;
  const Case cases[] = {
      {missing, u"failure"},
      // Within a list, the other servers stand.
      {missing + " " + replicas[1].url(), u"out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.server);
    testing::CollectedNode rig(dnsSettings(c.server), u"dns");
    std::vector<host::Delivery> deliveries = rig.run(userLookup(1));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].terminalName, c.terminal);
    if (std::u16string_view(c.terminal) != u"failure") continue;
    const host::Tree *failure = findElement(deliveries[0].message, u"Failure");
    ASSERT_NE(failure, nullptr);
    const host::Tree *stage = testing::child(*failure, u"Stage");
    const host::Tree *name = testing::child(*failure, u"Name");
    ASSERT_TRUE(stage != nullptr && name != nullptr);
    EXPECT_EQ(stage->value, std::optional<std::u16string>(u"connect"));
    EXPECT_EQ(name->value, std::optional<std::u16string>(u"dns"));
  }
  host::clearLog();
}

}  // namespace
}  // namespace ostrel::reliability

int main(int argc, char **argv) {
  // The resolutions go to the test's own DNS server only, never to the machine's.
  ostrel::testbed::runInOwnNamespaces(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
