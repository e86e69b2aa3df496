// The pool of kept connections on its own: what it keeps, hands out and closes, and its keys.
#include "lookup/connection_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/ldap_connection_count.hpp"

namespace ostrel {
namespace {

using testing::ldapConnectionCount;

// A real libldap handle; ldap_init connects nowhere until a request is made.
LdapConnection handle() { return LdapConnection(ldap_init("127.0.0.1", 1)); }

std::size_t unbound() { return ldapConnectionCount().unbound; }

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = createConnectionPool();
    ASSERT_NE(pool, nullptr);
    key = connectionKey(*pool, "ldap1 ldap2", 389, "cn=reader", "secret", 0);
    // The first look with a key makes it the pool's.
    EXPECT_FALSE(takeKeptConnection(*pool, key, 2, 0));
  }
  void TearDown() override { destroyConnectionPool(pool); }

  ConnectionPool *pool = nullptr;
  ConnectionKey key;
};

TEST_F(ConnectionPoolTest, KeepsUpToTheLimitAndHandsOutTheLastGivenBackFirst) {
  LdapConnection first = handle(), second = handle(), third = handle();
  LDAP *firstHandle = first.get(), *secondHandle = second.get();
  std::size_t before = unbound();
  giveBackConnection(*pool, std::move(first), key, 2, 0);
  giveBackConnection(*pool, std::move(second), key, 2, 0);
  giveBackConnection(*pool, std::move(third), key, 2, 0);
  EXPECT_EQ(unbound() - before, 1u) << "the one beyond the limit is unbound";
  EXPECT_EQ(pool->freeCount.load(), 2);

  LdapConnection taken = takeKeptConnection(*pool, key, 2, 0);
  EXPECT_EQ(taken.get(), secondHandle);
  EXPECT_EQ(takeKeptConnection(*pool, key, 2, 0).get(), firstHandle);
  EXPECT_FALSE(takeKeptConnection(*pool, key, 2, 0)) << "an empty pool gives none, at once";
}

// Each change closes the free connections at the next look; a connection of the old
// settings that comes back later is not kept.
TEST_F(ConnectionPoolTest, OtherSettingsCloseTheFreeConnections) {
  LdapConnection outstanding = handle();
  giveBackConnection(*pool, handle(), key, 2, 0);
  giveBackConnection(*pool, handle(), key, 2, 0);
  std::size_t before = unbound();
  ConnectionKey other = connectionKey(*pool, "ldap1 ldap2", 389, "cn=reader", "changed", 0);
  EXPECT_FALSE(takeKeptConnection(*pool, other, 2, 0));
  EXPECT_EQ(unbound() - before, 2u);
  giveBackConnection(*pool, std::move(outstanding), key, 2, 0);
  EXPECT_EQ(unbound() - before, 3u);
  EXPECT_EQ(pool->freeCount.load(), 0);
}

TEST_F(ConnectionPoolTest, ClosesConnectionsIdleLongerThanTheLimitAtTheNextLook) {
  struct Case {
    long long idle;
    bool kept;
  };
  for (const Case &c : {Case{IDLE_LIMIT_SECONDS, true}, Case{IDLE_LIMIT_SECONDS + 1, false}}) {
    SCOPED_TRACE(c.idle);
    giveBackConnection(*pool, handle(), key, 2, 1000);
    std::size_t before = unbound();
    LdapConnection taken = takeKeptConnection(*pool, key, 2, 1000 + c.idle);
    EXPECT_EQ(static_cast<bool>(taken), c.kept);
    EXPECT_EQ(unbound() - before, c.kept ? 0u : 1u);
  }
}

TEST_F(ConnectionPoolTest, ALowerLimitClosesTheFreeOnesBeyondIt) {
  for (int i = 0; i < 3; ++i) giveBackConnection(*pool, handle(), key, 3, 0);
  std::size_t before = unbound();
  LdapConnection taken = takeKeptConnection(*pool, key, 1, 0);
  EXPECT_TRUE(taken);
  EXPECT_EQ(unbound() - before, 2u);
  EXPECT_EQ(pool->freeCount.load(), 0);
  giveBackConnection(*pool, handle(), key, 3, 0);
  closeKeptConnections(*pool);
  EXPECT_EQ(unbound() - before, 3u);
}

TEST_F(ConnectionPoolTest, TheKeyTellsEverySettingApartAndHoldsNoPassword) {
  auto keyOf = [&](const char *server, int port, const char *dn, const char *password,
                   int timeout) {
    return connectionKey(*pool, server, port, dn, password, timeout);
  };
  auto same = [](const ConnectionKey &a, const ConnectionKey &b) {
    return std::memcmp(a.digest, b.digest, sizeof a.digest) == 0;
  };
  EXPECT_TRUE(same(keyOf("ldap1 ldap2", 389, "cn=reader", "secret", 0), key));
  const ConnectionKey others[] = {
      keyOf("ldap1", 389, "cn=reader", "secret", 0),
      keyOf("ldap1 ldap2", 636, "cn=reader", "secret", 0),
      keyOf("ldap1 ldap2", 389, "cn=writer", "secret", 0),
      keyOf("ldap1 ldap2", 389, "cn=reader", "secreT", 0),
      keyOf("ldap1 ldap2", 389, "cn=reader", "secret", 5),
      connectionKey(*pool, "ldap1 ldap2", 389, "cn=reader", "secret", 0, true),
      // The same bytes split otherwise between two texts.
      keyOf("ldap1 ldap2", 389, "cn=readers", "ecret", 0),
  };
  for (const ConnectionKey &other : others) EXPECT_FALSE(same(other, key));

  // Another pool draws another digest key: a key means nothing outside its own pool.
  ConnectionPool *another = createConnectionPool();
  ASSERT_NE(another, nullptr);
  EXPECT_FALSE(same(connectionKey(*another, "ldap1 ldap2", 389, "cn=reader", "secret", 0), key));
  destroyConnectionPool(another);
  EXPECT_EQ(memmem(pool, sizeof *pool, "secret", 6), nullptr);
}

TEST(NodeConnectionPoolTest, OneIsMadeForTheNodeHoweverManyThreadsAskAtOnce) {
  NodeContext context;
  std::memset(&context, 0, sizeof context);
  EXPECT_EQ(existingConnectionPool(&context), nullptr);
  std::vector<ConnectionPool *> seen(8);
  std::vector<std::thread> threads;
  for (ConnectionPool *&slot : seen) {
    threads.emplace_back([&context, &slot] { slot = nodeConnectionPool(&context); });
  }
  for (std::thread &thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (ConnectionPool *pool : seen) EXPECT_EQ(pool, seen[0]);
  EXPECT_EQ(existingConnectionPool(&context), seen[0]);
  destroyConnectionPool(seen[0]);
}

}  // namespace
}  // namespace ostrel
