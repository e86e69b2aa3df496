// A directory that accepts and never answers, and one that never accepts: the node has no
// time limit of its own, so libldap's TIMEOUT and NETWORK_TIMEOUT must end the wait.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testbed/fake_directory.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the fake directory, the failing allocator, the process's
                                  // resources

constexpr int BOUND_SECONDS = 2;

// libldap reads its configuration once, on its first use in the process: before any test.
// The bound comes from the environment, or with OSTREL_BOUND_FROM=ldap.conf from a
// configuration file, as a flow designer would give it.
class LibldapBounds : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string seconds = std::to_string(BOUND_SECONDS);
    const char *from = std::getenv("OSTREL_BOUND_FROM");
    if (from == nullptr || std::string(from) != "ldap.conf") {
      setenv("LDAPTIMEOUT", seconds.c_str(), 1);
      setenv("LDAPNETWORK_TIMEOUT", seconds.c_str(), 1);
      return;
    }
    conf_ = std::filesystem::temp_directory_path() /
            ("ostrel-ldap-" + std::to_string(getpid()) + ".conf");
    std::ofstream(conf_) << "TIMEOUT " << seconds << "\nNETWORK_TIMEOUT " << seconds << "\n";
    setenv("LDAPCONF", conf_.c_str(), 1);
  }
  void TearDown() override {
    if (!conf_.empty()) std::filesystem::remove(conf_);
  }

 private:
  std::filesystem::path conf_;
};
const auto *const BOUNDS = ::testing::AddGlobalTestEnvironment(new LibldapBounds);

const host::Tree INPUT{u"Root", ELEMENT_TYPE_NAME, std::nullopt, {}};

struct Hang {
  const char *name;
  const char *id;
  Behaviour behaviour;
  bool tls = false;  // reached as ldaps://: the wait is in the TLS handshake
};

std::string hangId(const ::testing::TestParamInfo<Hang> &hang) { return hang.param.id; }

class HungDirectory : public ::testing::TestWithParam<Hang> {};

// The watchdog lets a hung client go long after the bound: if it fired, the bound did not
// hold. How long the message took is printed for the flow designers' note.
TEST_P(HungDirectory, TheLibraryBoundSendsTheMessageToFailure) {
  FakeScript script{GetParam().behaviour};
  script.watchdog = std::chrono::seconds(10 * BOUND_SECONDS);
  FakeDirectory server(script);
  host::NodeSettings settings = baseSettings();
  settings[u"Port"] = host::widen(std::to_string(server.port()));
  if (GetParam().tls) settings[u"Server"] = u"ldaps://127.0.0.1";
  testing::CollectedNode rig(settings, u"reliability");

  auto start = std::chrono::steady_clock::now();
  rig.node().evaluate(INPUT);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  std::vector<host::Delivery> deliveries = rig.takeDeliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].terminalName, u"failure");
  EXPECT_FALSE(server.watchdogFired()) << "libldap's bound did not end the wait";
  std::printf("%s: on \"failure\" after %.2f s (bound %d s)\n", GetParam().name, took.count(),
              BOUND_SECONDS);
  RecordProperty("seconds", std::to_string(took.count()));
}

// libldap's own network time-out, with no time-out of the node's: each dead first server of
// a list costs at most one bound, and the second serves, with and without kept connections.
TEST(LibldapBoundsFailover, AListFailsOverPastEachDeadServer) {
  DirectoryServer second(exampleDirectory("reader-secret"));
  DeadServers dead;
  for (const DeadServers::Dead &first : dead.all()) {
    for (const char *keep : {"0", "1"}) {
      SCOPED_TRACE(std::string("first server ") + first.kind + ", KeepConnections=" + keep);
      host::NodeSettings settings = readerSettings("reader-secret");
      settings[u"Server"] = host::widen("127.0.0.1:" + std::to_string(first.port) +
                                        " 127.0.0.1:" + std::to_string(second.port()));
      settings[u"Filter"] = u"(uid=jdoe)";
      settings[u"KeepConnections"] = host::widen(keep);
      testing::CollectedNode rig(settings, u"reliability");
      auto start = std::chrono::steady_clock::now();
      rig.node().evaluate(INPUT);
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::vector<host::Delivery> deliveries = rig.takeDeliveries();
      ASSERT_EQ(deliveries.size(), 1u);
      EXPECT_EQ(deliveries[0].terminalName, u"out");
      std::printf("first server %s, KeepConnections=%s: on \"out\" after %.2f s (bound %d s)\n",
                  first.kind, keep, took.count(), BOUND_SECONDS);
    }
  }
  EXPECT_FALSE(dead.watchdogFired()) << "a dead server held the node past libldap's bound";
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HungDirectory,
    ::testing::Values(Hang{"accepts, never answers", "AcceptsNeverAnswers",
                           Behaviour::AcceptAndHang},
                      Hang{"never accepts", "NeverAccepts", Behaviour::NeverAccept},
                      Hang{"answers the bind, never the search", "NeverAnswersTheSearch",
                           Behaviour::HangAtSearch},
                      Hang{"ldaps://, never answers the handshake", "NeverAnswersTheHandshake",
                           Behaviour::AcceptAndHang, true}),
    hangId);

}  // namespace
}  // namespace ostrel::reliability
