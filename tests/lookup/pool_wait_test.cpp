// The pool's places against a real slapd: a message that finds every kept connection in use
// waits for one to come back rather than bind its own, and never past its bound.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "lookup/connection_pool.h"
#include "lookup/directory_search.h"
#include "tests/support/directory_environment.hpp"
#include "tests/support/ldap_connection_count.hpp"

namespace ostrel {
namespace {

using testing::ldapConnectionCount;

const std::string SUFFIX = "dc=example,dc=com";

support::DirectoryEnvironment *const directory = support::addDirectoryEnvironment([] {
  testbed::DirectoryOptions options;
  options.ldif = testbed::suffixEntryLdif(SUFFIX);
  return options;
}());

constexpr uint64_t GENERATION = 1;

// One message's directory work on `pool`, which keeps `keep` connections, under `timeout`.
DirectoryState lookUp(ConnectionPool &pool, int keep, int timeout = 0) {
  const testbed::DirectoryServer &server = directory->server();
  const std::string port = std::to_string(server.port());
  ConnectionSettings settings;
  settings.keepConnections = keep;
  settings.timeoutSeconds = timeout;
  settings.lifetimeSeconds = 600;
  settings.generation = GENERATION;
  settings.pool = &pool;
  const SearchRequest request{SUFFIX.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0};
  return searchDirectory("127.0.0.1", port.c_str(), server.rootDn().c_str(),
                         server.rootPassword().c_str(), request, settings);
}

int waitingFor(ConnectionPool &pool) {
  std::lock_guard<std::mutex> guard(pool.lock);
  return pool.waiting;
}

class PoolWait : public ::testing::Test {
 protected:
  void SetUp() override { pool = createConnectionPool(); }
  void TearDown() override { destroyConnectionPool(pool); }
  ConnectionPool *pool = nullptr;
};

// The one kept connection is busy with a message; another message that comes meanwhile waits
// and is served on it once it comes back, and no further connection is opened or bound.
TEST_F(PoolWait, AMessageWaitsForTheBusyConnectionAndTakesItWhenItComesBack) {
  DirectoryState busy = lookUp(*pool, 1);
  ASSERT_FALSE(busy.failed);
  LDAP *const busyHandle = busy.connection.get();
  const std::size_t opened = ldapConnectionCount().opened;
  const std::size_t bound = ldapConnectionCount().bound;

  // A wait long beside anything the test does meanwhile: the connection comes back within it.
  const KeepRules rules{1, 600, 60 * 1000};
  std::future<LDAP *> waiter = std::async(std::launch::async, [&] {
    PoolPlace place;
    ConnectionOrigin origin{};
    LdapConnection taken =
        takeKeptConnection(*pool, GENERATION, rules, monotonicSeconds(), &origin, &place);
    LDAP *handle = taken.get();
    giveBackConnection(*pool, std::move(taken), origin, rules, monotonicSeconds(), &place);
    return handle;
  });
  while (waitingFor(*pool) == 0) std::this_thread::yield();
  closeDirectoryConnection(busy);

  EXPECT_EQ(waiter.get(), busyHandle) << "served on the connection that came back";
  EXPECT_EQ(ldapConnectionCount().opened, opened);
  EXPECT_EQ(ldapConnectionCount().bound, bound);
  EXPECT_EQ(pool->freeCount.load(), 1);
}

// The connection stays busy for as long as the test likes: a message that finds it so does
// not wait for it past its bound (never longer than its Timeout), but opens its own and is
// served while the busy one is still out.
TEST_F(PoolWait, AMessageDoesNotWaitPastItsBoundForAConnectionThatStaysBusy) {
  struct Case {
    const char *what;
    int timeout;
  };
  const Case cases[] = {{"no Timeout", 0}, {"Timeout = 1", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryState busy = lookUp(*pool, 1, c.timeout);
    ASSERT_FALSE(busy.failed);
    const std::size_t opened = ldapConnectionCount().opened;
    DirectoryState other = lookUp(*pool, 1, c.timeout);
    EXPECT_FALSE(other.failed);
    EXPECT_NE(other.connection.get(), busy.connection.get());
    EXPECT_EQ(ldapConnectionCount().opened, opened + 1) << "one of its own, once the wait ended";
    EXPECT_EQ(waitingFor(*pool), 0);
    closeDirectoryConnection(other);
    closeDirectoryConnection(busy);
    EXPECT_EQ(pool->freeCount.load(), 1) << "the pool keeps no more than its limit";
  }
}

// While fewer than the limit are in use a message never waits: it opens its own at once.
TEST_F(PoolWait, AMessageOpensItsOwnAtOnceWhileAPlaceIsFree) {
  DirectoryState first = lookUp(*pool, 2);
  ASSERT_FALSE(first.failed);
  DirectoryState second = lookUp(*pool, 2);
  EXPECT_FALSE(second.failed);
  EXPECT_EQ(waitingFor(*pool), 0);
  closeDirectoryConnection(second);
  closeDirectoryConnection(first);
  EXPECT_EQ(pool->freeCount.load(), 2);
}

TEST(PlaceWait, IsShortAndNeverLongerThanTheTimeout) {
  EXPECT_EQ(placeWaitMilliseconds(0), PLACE_WAIT_MILLISECONDS);
  for (const int timeout : {1, 5, 3600})
    EXPECT_LE(placeWaitMilliseconds(timeout), static_cast<long long>(timeout) * 1000);
}

}  // namespace
}  // namespace ostrel
