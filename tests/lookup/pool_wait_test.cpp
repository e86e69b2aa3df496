// The pool's places against a real slapd: a message that finds every kept connection in use
// shares one, or waits for one to come back rather than bind its own, and never past its
// bound; searches that share a connection each get their own answers.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lookup/connection_pool.h"
#include "lookup/directory_search.h"
#include "lookup/reading_handle.h"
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

// The searches on the pool's shared connections, and how many of those there are.
struct Sharing {
  int connections = 0;
  int searches = 0;
};
Sharing sharingOf(ConnectionPool &pool) {
  std::lock_guard<std::mutex> guard(pool.lock);
  Sharing sharing;
  for (const KeptConnection *c = pool.sharedHead; c != nullptr; c = c->next) {
    ++sharing.connections;
    sharing.searches += c->users;
  }
  return sharing;
}

// The pool as it is once a message found every place held: it shares from now on.
void shareFromNowOn(ConnectionPool &pool) {
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.sharing = true;
}

// The entries that a search brought, read as the node reads them once the connection is
// left.
int entriesOf(const DirectoryState &state) {
  int entries = 0;
  forEachResultPart(state, [&](LDAPMessage *part) {
    entries += ldap_count_entries(threadReadingHandle(), part);
    return true;
  });
  return entries;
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
    // A new pool each time: this one now shares, and would put the next message beside
    // the busy search instead.
    destroyConnectionPool(pool);
    pool = createConnectionPool();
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

// Once every place was found held, a message that finds the connection busy searches beside
// the busy search on it, up to SEARCHES_PER_CONNECTION at once; only then does it wait, and
// open its own once the wait is over.
TEST_F(PoolWait, AMessageThatFindsEveryConnectionBusySharesOneUpToTheMost) {
  {
    DirectoryState busy = lookUp(*pool, 1);
    ASSERT_FALSE(busy.failed);
    ASSERT_EQ(busy.shared, nullptr) << "no sharing before every place was found held";
    DirectoryState other = lookUp(*pool, 1);  // finds it held: the pool shares from now on
    EXPECT_FALSE(other.failed);
    EXPECT_EQ(other.shared, nullptr) << "there was no shared connection to join yet";
    closeDirectoryConnection(other);
    closeDirectoryConnection(busy);
  }
  ASSERT_EQ(pool->freeCount.load(), 1);
  const std::size_t opened = ldapConnectionCount().opened;
  std::vector<DirectoryState> sharing;
  for (int i = 0; i < SEARCHES_PER_CONNECTION; ++i) {
    sharing.push_back(lookUp(*pool, 1));
    EXPECT_FALSE(sharing.back().failed);
    EXPECT_EQ(entriesOf(sharing.back()), 1);
    EXPECT_NE(sharing.back().shared, nullptr);
    EXPECT_EQ(sharing.back().shared, sharing.front().shared) << "the one kept connection";
  }
  EXPECT_EQ(ldapConnectionCount().opened, opened) << "the kept connection carried them all";
  EXPECT_EQ(sharingOf(*pool).searches, SEARCHES_PER_CONNECTION);

  DirectoryState beyond = lookUp(*pool, 1);  // waits its bound for a share, then opens its own
  EXPECT_FALSE(beyond.failed);
  EXPECT_EQ(beyond.shared, nullptr);
  EXPECT_EQ(ldapConnectionCount().opened, opened + 1);
  closeDirectoryConnection(beyond);
  for (DirectoryState &state : sharing) closeDirectoryConnection(state);
  EXPECT_EQ(sharingOf(*pool).connections, 0);
  EXPECT_EQ(pool->freeCount.load(), 1) << "the shared one back, sound, the other unbound";
}

// A message that finds every place held joins the shared connection with the most searches
// that has room, not the emptiest: searches that arrive together on one connection are the
// ones a server runs side by side.
TEST_F(PoolWait, AMessageJoinsTheFullestSharedConnectionWithRoom) {
  constexpr int KEEP = 2;
  {
    std::vector<DirectoryState> warm;
    for (int i = 0; i < KEEP; ++i) warm.push_back(lookUp(*pool, KEEP));
    for (DirectoryState &state : warm) closeDirectoryConnection(state);
  }
  ASSERT_EQ(pool->freeCount.load(), KEEP);
  shareFromNowOn(*pool);
  std::vector<DirectoryState> searches;
  for (int i = 0; i < KEEP; ++i) searches.push_back(lookUp(*pool, KEEP));  // the free ones first
  ASSERT_NE(searches[0].shared, searches[1].shared);
  for (int i = KEEP; i < KEEP + SEARCHES_PER_CONNECTION - 1; ++i) {
    searches.push_back(lookUp(*pool, KEEP));
    EXPECT_FALSE(searches.back().failed);
    EXPECT_EQ(searches.back().shared, searches[KEEP].shared) << "search " << i;
  }
  DirectoryState other = lookUp(*pool, KEEP);  // the first is full: the other one
  EXPECT_NE(other.shared, searches[KEEP].shared);
  EXPECT_NE(other.shared, nullptr);
  EXPECT_EQ(sharingOf(*pool).searches, KEEP + SEARCHES_PER_CONNECTION);
  closeDirectoryConnection(other);
  for (DirectoryState &state : searches) closeDirectoryConnection(state);
  EXPECT_EQ(pool->freeCount.load(), KEEP);
}

// 16 threads on 4 kept connections: with up to four searches on each, no message waits or
// opens a connection of its own, all 16 searches can be in flight at once, and each gets its
// own entry.
TEST_F(PoolWait, SixteenThreadsShareFourKeptConnections) {
  constexpr int KEEP = 4;
  constexpr int THREADS = 16;
  constexpr int MESSAGES = 40;
  static_assert(THREADS <= KEEP * SEARCHES_PER_CONNECTION, "room for every thread");
  {
    std::vector<DirectoryState> warm;
    for (int i = 0; i < KEEP; ++i) warm.push_back(lookUp(*pool, KEEP));
    for (DirectoryState &state : warm) closeDirectoryConnection(state);
  }
  ASSERT_EQ(pool->freeCount.load(), KEEP);
  shareFromNowOn(*pool);
  const std::size_t opened = ldapConnectionCount().opened;
  const std::size_t bound = ldapConnectionCount().bound;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::atomic<int> mostShared{0};
  std::latch allHolding(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int m = 0; m < MESSAGES; ++m) {
        DirectoryState state = lookUp(*pool, KEEP);
        if (state.failed || entriesOf(state) != 1 || state.shared == nullptr) {
          ++wrong;
        } else {
          ++answered;
        }
        // Every thread holds its first search until all do: then all 16 are on the 4
        // connections at once, however the threads are scheduled.
        if (m == 0) {
          allHolding.arrive_and_wait();
          const int searches = sharingOf(*pool).searches;
          for (int most = mostShared.load(); searches > most;)
            if (mostShared.compare_exchange_weak(most, searches)) break;
        }
        closeDirectoryConnection(state);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(answered.load(), THREADS * MESSAGES);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(mostShared.load(), THREADS) << "the connections carried every thread's search at once";
  EXPECT_EQ(ldapConnectionCount().opened, opened);
  EXPECT_EQ(ldapConnectionCount().bound, bound);
  EXPECT_EQ(waitingFor(*pool), 0);
  EXPECT_EQ(pool->freeCount.load(), KEEP);
}

// A server that holds the searches on a shared connection: each message ends at its Timeout
// (the handle's, a node's one setting), none waiting inside libldap for the others; the
// connection is set aside and unbound once, by the last search that leaves it, and the next
// message opens anew.
TEST_F(PoolWait, SearchesHeldOnASharedConnectionEachEndAtTheTimeout) {
  constexpr int TIMEOUT_SECONDS = 1;
  constexpr int SEARCHES = 3;
  closeDirectoryConnection(*std::make_unique<DirectoryState>(lookUp(*pool, 1, TIMEOUT_SECONDS)));
  ASSERT_EQ(pool->freeCount.load(), 1);
  shareFromNowOn(*pool);
  const std::size_t unbound = ldapConnectionCount().unbound;
  directory->server().pause();
  std::vector<std::future<bool>> searches;
  for (int i = 0; i < SEARCHES; ++i) {
    searches.push_back(std::async(std::launch::async, [&] {
      DirectoryState state = lookUp(*pool, 1, TIMEOUT_SECONDS);
      const bool timedOut = state.failed && state.outcome.namedBy == TIMEOUT &&
                            state.reach == REACH_TIMED_OUT && state.shared != nullptr;
      closeDirectoryConnection(state);
      return timedOut;
    }));
  }
  for (auto &search : searches) EXPECT_TRUE(search.get());
  directory->server().resume();
  EXPECT_EQ(sharingOf(*pool).connections, 0);
  EXPECT_EQ(pool->freeCount.load(), 0) << "a connection that timed out is not kept";
  EXPECT_EQ(ldapConnectionCount().unbound, unbound + 1) << "unbound once, by the last";

  DirectoryState next = lookUp(*pool, 1, TIMEOUT_SECONDS);
  EXPECT_FALSE(next.failed);
  EXPECT_EQ(entriesOf(next), 1);
  closeDirectoryConnection(next);
}

// A shared connection that breaks under several searches in flight: each search is made once
// more on a connection of its own and gets its entry, once; the broken one is unbound.
TEST_F(PoolWait, AConnectionBrokenUnderSharedSearchesLosesNothing) {
  closeDirectoryConnection(*std::make_unique<DirectoryState>(lookUp(*pool, 1, 30)));
  ASSERT_EQ(pool->freeCount.load(), 1);
  shareFromNowOn(*pool);
  constexpr int SEARCHES = 3;
  const std::size_t opened = ldapConnectionCount().opened;
  directory->server().pause();
  std::vector<std::future<std::pair<bool, int>>> searches;
  for (int i = 0; i < SEARCHES; ++i) {
    searches.push_back(std::async(std::launch::async, [&] {
      DirectoryState state = lookUp(*pool, 1, 30);
      const auto outcome = std::make_pair(state.failed, entriesOf(state));
      closeDirectoryConnection(state);
      return outcome;
    }));
  }
  while (sharingOf(*pool).searches < SEARCHES) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    ASSERT_EQ(::shutdown(pool->sharedHead->waits.descriptor, SHUT_RDWR), 0);
  }
  directory->server().resume();
  for (auto &search : searches) {
    const auto outcome = search.get();
    EXPECT_FALSE(outcome.first);
    EXPECT_EQ(outcome.second, 1) << "its entry, once";
  }
  EXPECT_EQ(ldapConnectionCount().opened, opened + SEARCHES) << "one of its own each";
  EXPECT_EQ(sharingOf(*pool).connections, 0);
}

TEST(PlaceWait, IsShortAndNeverLongerThanTheTimeout) {
  EXPECT_EQ(placeWaitMilliseconds(0), PLACE_WAIT_MILLISECONDS);
  for (const int timeout : {1, 5, 3600})
    EXPECT_LE(placeWaitMilliseconds(timeout), static_cast<long long>(timeout) * 1000);
}

}  // namespace
}  // namespace ostrel
