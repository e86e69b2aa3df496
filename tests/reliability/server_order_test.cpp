// Three slapd replicas behind one Server list, through the loaded module: ServerOrder spreads
// the node's new connections over them (counted on the servers' side, by their cn=Monitor),
// unset it leaves them on the first; and a hung first server is passed by after it failed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testbed/replica_set.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/reliability/monitored_replicas.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using host::NodeSettings;

const char READER_PASSWORD[] = "reader-secret";

struct Counts {
  long out = 0;
  long failure = 0;
};

// `lookups` messages spread over `threads` threads through one node.
Counts runLookups(const NodeSettings &settings, int lookups, int threads) {
  testing::CollectedNode rig(settings, u"replicas");
  std::atomic<long> out{0}, failure{0};
  rig.node().attach(u"out", [&](const host::Delivery &) { out++; });
  rig.node().attach(u"failure", [&](const host::Delivery &) { failure++; });
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int m = t; m < lookups; m += threads) {
        rig.node().evaluate(userLookup(m % LOAD_USERS));
        if (m % 64 == t) host::clearLog();
      }
    });
  }
  for (std::thread &worker : workers) worker.join();
  host::clearLog();
  return Counts{out.load(), failure.load()};
}

struct SpreadCase {
  const char16_t *serverOrder;
  const char16_t *timeout;  // "": libldap walks the list, in the node's order
  int lookups;
  double leastShare;  // of every replica; 0: the first replica serves them all
};

class ServerOrderSpread : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(ServerOrderSpread, EachReplicaServesItsShareOfTheSearches) {
  const SpreadCase &spread = GetParam();
  testbed::ReplicaSet replicas(monitoredDirectory(READER_PASSWORD));
  std::vector<long> before;
  for (std::size_t i = 0; i < replicas.size(); ++i)
    before.push_back(completedSearches(replicas[i]));
  NodeSettings settings = replicaSettings(replicas.serverList(), READER_PASSWORD);
  settings[u"ServerOrder"] = spread.serverOrder;
  settings[u"Timeout"] = spread.timeout;
  const Counts counts = runLookups(settings, spread.lookups, 8);
  EXPECT_EQ(counts.out, spread.lookups);
  EXPECT_EQ(counts.failure, 0);
  long total = 0;
  std::vector<long> served;
  for (std::size_t i = 0; i < replicas.size(); ++i) {
    // Less the monitor's search that read the count before.
    served.push_back(completedSearches(replicas[i]) - before[i] - 1);
    total += served.back();
  }
  EXPECT_EQ(total, spread.lookups);
  for (std::size_t i = 0; i < served.size(); ++i) {
    SCOPED_TRACE("replica " + std::to_string(i));
    if (spread.leastShare > 0) {
      EXPECT_GE(served[i], static_cast<long>(spread.leastShare * spread.lookups));
    } else {
      EXPECT_EQ(served[i], i == 0 ? spread.lookups : 0) << "the list in its order, as ever";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, ServerOrderSpread,
                         ::testing::Values(SpreadCase{u"rotate", u"5", 3000, 0.15},
                                           SpreadCase{u"random", u"5", 3000, 0.10},
                                           SpreadCase{u"rotate", u"", 600, 0.15},
                                           SpreadCase{u"list", u"5", 300, 0},
                                           SpreadCase{u"", u"5", 300, 0},
                                           SpreadCase{u"", u"", 300, 0}));

// A first server that accepts and never answers (SIGSTOP), no kept connections, Timeout 1: the
// first connections wait it out and go on to the next replica; after that the node passes it
// by, so nearly every lookup opens one connection only, where without health each opens two.
TEST(HungReplica, IsPassedByAfterItsFirstTimeOut) {
  testbed::ReplicaSet replicas(monitoredDirectory(READER_PASSWORD));
  replicas[0].pause();
  NodeSettings settings = replicaSettings(replicas.serverList(), READER_PASSWORD);
  settings[u"Timeout"] = u"1";
  constexpr int LOOKUPS = 400, THREADS = 8;
  const std::size_t openedBefore = testing::ldapConnectionCount().opened;
  const Counts counts = runLookups(settings, LOOKUPS, THREADS);
  const std::size_t opened = testing::ldapConnectionCount().opened - openedBefore;
  EXPECT_EQ(counts.out, LOOKUPS) << "each lookup that met the hung server went on to the next";
  EXPECT_EQ(counts.failure, 0);
  // One connection per lookup, one more for each that tried the hung server: the first walk
  // of each thread, and a probe now and then after a quarantine.
  EXPECT_LE(opened, static_cast<std::size_t>(LOOKUPS + 2 * THREADS));
  EXPECT_GE(opened, static_cast<std::size_t>(LOOKUPS + 1));
  std::printf("%d lookups on %d threads: %zu connections opened\n", LOOKUPS, THREADS, opened);
  replicas[0].resume();
}

}  // namespace
}  // namespace ostrel::reliability
