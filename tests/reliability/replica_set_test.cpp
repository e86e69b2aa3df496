// A Server list of three slapd replicas with the same data, through the loaded module: a
// replica that a kept connection uses is killed (kill -9) between messages, and every message
// still leaves once, on "out", with its entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/replica_set.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/reliability/monitored_replicas.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using host::NodeSettings;
using Rig = testing::CollectedNode;

const char READER_PASSWORD[] = "reader-secret";

NodeSettings keptSettings(const testbed::ReplicaSet &replicas) {
  NodeSettings settings = replicaSettings(replicas.serverList(), READER_PASSWORD);
  settings[u"KeepConnections"] = u"2";
  settings[u"Timeout"] = u"5";
  return settings;
}

// Sends the lookup of userN and checks that it left once, on "out", with userN's entry.
void expectOneOut(Rig &rig, int user) {
  SCOPED_TRACE("user" + std::to_string(user));
  std::vector<host::Delivery> deliveries = rig.run(userLookup(user));
  ASSERT_EQ(deliveries.size(), 1u) << "nothing lost, nothing twice";
  EXPECT_EQ(deliveries[0].terminalName, u"out");
  EXPECT_EQ(deliveries[0].message, userLookupResult(user));
}

TEST(ReplicaSet, AKilledReplicaThatAKeptConnectionUsesLosesNoMessageAndDoublesNone) {
  testbed::ReplicaSet replicas(exampleDirectory(READER_PASSWORD));
  Rig rig(keptSettings(replicas));
  int user = 0;
  for (; user < 5; ++user) expectOneOut(rig, user);  // kept, on the first replica

  replicas[0].kill();
  for (; user < 10; ++user) expectOneOut(rig, user);  // on the second, and kept there

  replicas[0].restart();
  replicas[1].kill();
  for (; user < 15; ++user) expectOneOut(rig, user);  // the first again

  replicas[1].restart();
  replicas[0].kill();
  replicas[2].kill();
  for (; user < 20; ++user) expectOneOut(rig, user);  // the second, alone
}

}  // namespace
}  // namespace ostrel::reliability
