// The pool of kept connections on its own: what it keeps, hands out and closes, and when.
#include "lookup/connection_pool.h"

#include <gtest/gtest.h>

#include <openldap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/ldap_connection_count.hpp"

namespace ostrel {
namespace {

using testing::ldapConnectionCount;

// A real libldap handle over one end of a socket pair, as connected as a kept one is; the
// other end stays open for the program's life (what it writes is unread data).
LdapConnection handle(int *peer = nullptr) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  LDAP *raw = nullptr;
  if (ldap_init_fd(ends[0], LDAP_PROTO_TCP, "ldap://127.0.0.1", &raw) != LDAP_SUCCESS) {
    return nullptr;
  }
  if (peer != nullptr) *peer = ends[1];
  return LdapConnection(raw);
}

std::size_t unbound() { return ldapConnectionCount().unbound; }

constexpr uint64_t GENERATION = 7;
constexpr KeepRules RULES{2, 600};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool = createConnectionPool();
    ASSERT_NE(pool, nullptr);
    // The first look with a generation makes it the pool's.
    EXPECT_FALSE(take(GENERATION, RULES, 0));
  }
  void TearDown() override { destroyConnectionPool(pool); }

  LdapConnection take(uint64_t generation, const KeepRules &rules, long long now) {
    ConnectionOrigin origin{};
    return takeKeptConnection(*pool, generation, rules, now, &origin);
  }
  void giveBack(LdapConnection connection, const KeepRules &rules, long long openedAt,
                long long now, uint64_t generation = GENERATION) {
    giveBackConnection(*pool, std::move(connection), connectionOrigin(*pool, generation, openedAt),
                       rules, now);
  }

  ConnectionPool *pool = nullptr;
};

TEST_F(ConnectionPoolTest, KeepsUpToTheLimitAndHandsOutTheLastGivenBackFirst) {
  LdapConnection first = handle(), second = handle(), third = handle();
  LDAP *firstHandle = first.get(), *secondHandle = second.get();
  std::size_t before = unbound();
  giveBack(std::move(first), RULES, 0, 0);
  giveBack(std::move(second), RULES, 0, 0);
  giveBack(std::move(third), RULES, 0, 0);
  EXPECT_EQ(unbound() - before, 1u) << "the one beyond the limit is unbound";
  EXPECT_EQ(pool->freeCount.load(), 2);

  LdapConnection taken = take(GENERATION, RULES, 0);
  EXPECT_EQ(taken.get(), secondHandle);
  EXPECT_EQ(take(GENERATION, RULES, 0).get(), firstHandle);
  EXPECT_FALSE(take(GENERATION, RULES, 0)) << "an empty pool gives none, at once";
}

// A new generation closes the free connections at the next look; a connection of the old
// one that comes back later is not kept, and a message of the old one takes none.
TEST_F(ConnectionPoolTest, ANewGenerationClosesTheFreeConnections) {
  LdapConnection outstanding = handle();
  giveBack(handle(), RULES, 0, 0);
  giveBack(handle(), RULES, 0, 0);
  std::size_t before = unbound();
  EXPECT_FALSE(take(GENERATION + 1, RULES, 0));
  EXPECT_EQ(unbound() - before, 2u);
  giveBack(std::move(outstanding), RULES, 0, 0);
  EXPECT_EQ(unbound() - before, 3u);
  giveBack(handle(), RULES, 0, 0, GENERATION + 1);
  EXPECT_FALSE(take(GENERATION, RULES, 0)) << "an older generation's message took one";
  EXPECT_TRUE(take(GENERATION + 1, RULES, 0));
  EXPECT_EQ(pool->freeCount.load(), 0);
}

// The clock is the caller's: idle time counts from the give-back, age from the open.
TEST_F(ConnectionPoolTest, ClosesConnectionsIdleTooLongOrOlderThanTheirLifetime) {
  struct Case {
    const char *what;
    long long openedAt, givenBackAt, lookedAt;
    bool kept;
  } cases[] = {
      {"idle for the idle limit", 1000, 1000, 1000 + IDLE_LIMIT_SECONDS, true},
      {"idle past the idle limit", 1000, 1000, 1001 + IDLE_LIMIT_SECONDS, false},
      {"one second short of its lifetime", 1000, 1599, 1599, true},
      {"its lifetime reached while free", 1000, 1599, 1600, false},
      {"its lifetime reached in use", 1000, 1600, 1600, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = unbound();
    giveBack(handle(), RULES, c.openedAt, c.givenBackAt);
    LdapConnection taken = take(GENERATION, RULES, c.lookedAt);
    EXPECT_EQ(static_cast<bool>(taken), c.kept);
    EXPECT_EQ(unbound() - before, c.kept ? 0u : 1u);
  }
}

TEST_F(ConnectionPoolTest, ALowerLimitClosesTheFreeOnesBeyondIt) {
  const KeepRules three{3, 600};
  for (int i = 0; i < 3; ++i) giveBack(handle(), three, 0, 0);
  std::size_t before = unbound();
  LdapConnection taken = take(GENERATION, KeepRules{1, 600}, 0);
  EXPECT_TRUE(taken);
  EXPECT_EQ(unbound() - before, 2u);
  EXPECT_EQ(pool->freeCount.load(), 0);
  giveBack(handle(), three, 0, 0);
  closeKeptConnections(*pool);
  EXPECT_EQ(unbound() - before, 3u);
}

// A refused bind: the free connections close, and one bound before it (in use meanwhile)
// is not kept when it comes back; one bound after it is.
TEST_F(ConnectionPoolTest, ARefusedBindClosesWhatWasBoundBeforeIt) {
  LdapConnection inUse = handle();
  const ConnectionOrigin before = connectionOrigin(*pool, GENERATION, 0);
  giveBack(handle(), RULES, 0, 0);
  std::size_t unboundBefore = unbound();
  forgetBoundConnections(*pool);
  EXPECT_EQ(unbound() - unboundBefore, 1u);
  giveBackConnection(*pool, std::move(inUse), before, RULES, 0);
  EXPECT_EQ(unbound() - unboundBefore, 2u);
  giveBack(handle(), RULES, 0, 0);
  EXPECT_TRUE(take(GENERATION, RULES, 0));
}

TEST_F(ConnectionPoolTest, AConnectionHoldingUnreadDataIsClosedNotHandedOut) {
  for (bool unread : {false, true}) {
    SCOPED_TRACE(unread ? "unread data" : "nothing to read");
    int peer = -1;
    LdapConnection connection = handle(&peer);
    LDAP *raw = connection.get();
    giveBack(std::move(connection), RULES, 0, 0);
    if (unread) {
      ASSERT_EQ(write(peer, "\x30", 1), 1);
    }
    std::size_t before = unbound();
    LdapConnection taken = take(GENERATION, RULES, 0);
    EXPECT_EQ(taken.get() == raw, !unread);
    EXPECT_EQ(unbound() - before, unread ? 1u : 0u);
  }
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
