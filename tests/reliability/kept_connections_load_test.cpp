// One node keeping 8 connections, evaluated on 100 threads at once against a real slapd:
// every output right, none on "failure", at most 8 connections kept afterwards, and the
// process holds exactly one descriptor more for each of them. Run it in the thread-sanitizer
// build (-DOSTREL_SANITIZE=thread) to check the pool's locking.
//
// The figures can be changed for a run by hand: OSTREL_KEPT_THREADS, OSTREL_KEPT_MESSAGES.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testbed/process_resources.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/ldap_connection_count.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the directory fixture, the process's resources
using host::widen;

int setting(const char *name, int fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

const int THREADS = setting("OSTREL_KEPT_THREADS", 100);
const int MESSAGES_PER_THREAD = setting("OSTREL_KEPT_MESSAGES", 500);
constexpr int KEPT = 8;

// The receivers run on the evaluating thread: each thread compares what it gets with what
// it sent.
thread_local const host::Tree *expectedOutput = nullptr;

TEST(KeptConnectionsLoad, ManyThreadsShareAFewKeptConnections) {
  DirectoryServer directory(exampleDirectory("reader-secret"));
  host::NodeSettings settings = readerSettings("reader-secret");
  settings[u"Port"] = widen(std::to_string(directory.port()));
  settings[u"FilterElement"] = u"Root.Query.Filter";
  testing::CollectedNode rig(settings, u"reliability");
  std::atomic<long> right{0}, wrong{0}, failed{0};
  rig.node().attach(u"out", [&](const host::Delivery &delivery) {
    (expectedOutput != nullptr && delivery.message == *expectedOutput ? right : wrong)++;
  });
  rig.node().attach(u"failure", [&](const host::Delivery &) { failed++; });

  // One message first, so that libldap's own start-up is behind the count of descriptors.
  const host::Tree first = userLookupResult(0);
  expectedOutput = &first;
  rig.node().evaluate(userLookup(0));
  expectedOutput = nullptr;
  host::clearLog();
  ASSERT_EQ(right.exchange(0), 1);
  const std::size_t descriptors = openDescriptorCount();
  const std::size_t liveBefore = testing::ldapConnectionCount().live();

  settings[u"KeepConnections"] = widen(std::to_string(KEPT));
  rig.configure(settings);
  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t) {
    workers.emplace_back([&, t] {
      for (int m = 0; m < MESSAGES_PER_THREAD; ++m) {
        int user = (t * 7 + m) % LOAD_USERS;
        host::Tree expected = userLookupResult(user);
        expectedOutput = &expected;
        rig.node().evaluate(userLookup(user));
        expectedOutput = nullptr;
        // The host keeps every log entry, as a broker's log file would.
        if (m % 50 == 0) host::clearLog();
      }
    });
  }
  for (std::thread &worker : workers) worker.join();
  host::clearLog();

  const long total = static_cast<long>(THREADS) * MESSAGES_PER_THREAD;
  EXPECT_EQ(right.load(), total);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  testing::LdapConnectionCount connections = testing::ldapConnectionCount();
  const std::size_t kept = connections.live() - liveBefore;
  EXPECT_GE(kept, 1u);
  EXPECT_LE(kept, static_cast<std::size_t>(KEPT));
  EXPECT_EQ(openDescriptorCount(), descriptors + kept);
  std::printf("%ld messages on %d threads: %zu connections opened, %zu kept at the end\n", total,
              THREADS, connections.opened, kept);

  // Back to 0: the next message closes every kept one, and the descriptors go with them.
  settings[u"KeepConnections"] = u"0";
  rig.configure(settings);
  rig.node().evaluate(userLookup(1));
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(testing::ldapConnectionCount().live(), liveBefore);
  EXPECT_EQ(openDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace ostrel::reliability
