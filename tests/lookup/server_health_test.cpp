// Per-server health on its own, on a clock given by the test: set aside, skipped, probed one
// at a time, cleared, and the whole list when every server is set aside.
#include "lookup/server_health.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

// Drives the health records through orderServers and noteServerOutcome with times passed as plain
// numbers, so quarantines run out without waiting. Each test gets a fresh fixture and with it
// empty records, handed back through destroyServerHealth at its end. A walk asks for an order, may
// report what it found through the same HealthWalk, and gives back an unreported probe when that
// object is destroyed. How long a HealthWalk lives is therefore part of what a test sets up.
struct DeleteHealth {
  void operator()(ServerHealth *health) const { destroyServerHealth(health); }
};

const char *const LIST[] = {"ldap://a:389", "ldap://b:389", "ldap://c:389"};
constexpr size_t COUNT = 3;

class ServerHealthTest : public ::testing::Test {
 protected:
  // The order of a new walk at `now`, as the letters of its servers ("abc"), and, when given,
  // what the walk's connection found at the first server it tried.
  std::string walk(long long now, const ServerOutcome *first = nullptr) {
    HealthWalk turn;
    return walkWith(turn, now, first);
  }
  std::string walkWith(HealthWalk &turn, long long now, const ServerOutcome *first = nullptr) {
    size_t order[COUNT];
    const size_t n = orderServers(*health, LIST, COUNT, 0, now, order, turn);
    std::string letters;
    for (size_t i = 0; i < n; ++i) letters += static_cast<char>('a' + order[i]);
    // Reported against the first server in the order, which is not always a: with a set aside the
    // order is "bc" and the outcome goes to b.
    if (first != nullptr && n > 0) noteServerOutcome(turn, LIST[order[0]], *first, now);
    return letters;
  }
  // Reports through a walk of its own, whatever order that walk was given; `url` need not come
  // first in it, or be in it at all once it is set aside.
  void fails(const char *url, long long now, ServerOutcome outcome = SERVER_REFUSED) {
    HealthWalk turn;
    size_t order[COUNT];
    orderServers(*health, LIST, COUNT, 0, now, order, turn);
    noteServerOutcome(turn, url, outcome, now);
  }
  // The first moment from `from` on, in steps of 10 ms, at which a walk probes `letter`.
  long long probedAt(char letter, long long from) {
    // Each look that finds the server takes its probe and gives it back as walk() returns, so a
    // later walk can still take it. The answer may be up to 10 ms late, and the loop ends only
    // once the server comes back.
    for (long long now = from;; now += 10) {
      if (walk(now).find(letter) != std::string::npos) return now;
    }
  }

  std::unique_ptr<ServerHealth, DeleteHealth> health{createServerHealth()};
  const ServerOutcome answered = SERVER_ANSWERED, refused = SERVER_REFUSED;
};

TEST_F(ServerHealthTest, EveryKindOfFailureSetsAServerAsideAndNewWalksSkipIt) {
  const ServerOutcome failures[] = {SERVER_REFUSED, SERVER_TIMED_OUT, SERVER_NO_TLS, SERVER_BUSY};
  long long now = 0;
  for (ServerOutcome failure : failures) {
    SCOPED_TRACE(failure);
    EXPECT_EQ(walk(now), "abc");
    fails(LIST[0], now, failure);
    EXPECT_EQ(walk(now + 1), "bc");
    EXPECT_EQ(walk(now + QUARANTINE_FIRST_MILLISECONDS - 1), "bc");
    // One millisecond earlier the server is still skipped; at this moment it is due. The answer
    // reported next clears it, so the following kind of failure starts again from the first
    // quarantine, not from a doubled one.
    now += QUARANTINE_FIRST_MILLISECONDS;
    EXPECT_EQ(walk(now, &answered), "abc") << "the quarantine over, a probe that answers";
    EXPECT_EQ(walk(now + 1), "abc") << "cleared";
  }
}

TEST_F(ServerHealthTest, TheQuarantineDoublesWithALittleMoreWhileTheServerStaysSickUpToTheMost) {
  fails(LIST[1], 0);
  long long now = probedAt('b', 0);
  EXPECT_EQ(now, QUARANTINE_FIRST_MILLISECONDS);
  long long expected = QUARANTINE_FIRST_MILLISECONDS;
  for (int probe = 0; probe < 10; ++probe) {
    SCOPED_TRACE(probe);
    fails(LIST[1], now);  // the probe finds it still sick
    const long long wait = probedAt('b', now) - now;
    // Doubled from the last measured wait, since each quarantine grows from the one before. After
    // a wait of 2000 ms the next must lie between 4000 and 4000 * 9 / 8 + 10 = 4510 ms, the 10
    // being the step of probedAt().
    expected *= 2;
    if (expected >= QUARANTINE_MOST_MILLISECONDS) {
      EXPECT_GE(wait, QUARANTINE_MOST_MILLISECONDS);
      EXPECT_LE(wait, QUARANTINE_MOST_MILLISECONDS + 10);
    } else {
      EXPECT_GE(wait, expected);
      EXPECT_LE(wait, expected * 9 / 8 + 10);
      expected = wait;
    }
    now += wait;
  }
}

TEST_F(ServerHealthTest, OneWalkAtATimeProbesAndAProbeNotReportedIsGivenBack) {
  fails(LIST[0], 0);
  const long long over = QUARANTINE_FIRST_MILLISECONDS;
  {
    // Alive to the end of this block, so it still holds the probe of a while the next walk asks.
    HealthWalk probe;
    EXPECT_EQ(walkWith(probe, over), "abc") << "this walk probes a";
    EXPECT_EQ(walk(over), "bc") << "another walk meanwhile skips it";
  }
  EXPECT_EQ(walk(over), "abc") << "the probe that never reached a was given back";
  HealthWalk probe;
  EXPECT_EQ(walkWith(probe, over), "abc");
  noteServerOutcome(probe, LIST[0], SERVER_TIMED_OUT, over);
  EXPECT_EQ(walk(over + 1), "bc") << "the probe found it sick: set aside again";
}

TEST_F(ServerHealthTest, WhenEveryServerIsSetAsideTheListIsTriedAsWithoutHealth) {
  for (const char *url : LIST) fails(url, 0);
  EXPECT_EQ(walk(1), "abc");
  // Were this failure to start a new quarantine, a would stay aside until 2 ms after the first one
  // ends, and the last check would find "bc".
  EXPECT_EQ(walk(2, &refused), "abc") << "a fails again, within its quarantine";
  {
    HealthWalk turn;
    EXPECT_EQ(walkWith(turn, 3), "abc");
    noteServerOutcome(turn, LIST[1], SERVER_ANSWERED, 3);
  }
  EXPECT_EQ(walk(4), "b") << "an answer clears the server, the others stay aside";
  EXPECT_EQ(walk(QUARANTINE_FIRST_MILLISECONDS - 1), "b");
  EXPECT_EQ(walk(QUARANTINE_FIRST_MILLISECONDS), "abc")
      << "the failure within the quarantine did not lengthen it";
}

TEST_F(ServerHealthTest, AWalkFromAnotherStartWrapsAndStillPassesByTheServersSetAside) {
  const auto from = [&](size_t start, long long now) {
    HealthWalk turn;
    size_t order[COUNT];
    const size_t n = orderServers(*health, LIST, COUNT, start, now, order, turn);
    std::string letters;
    for (size_t i = 0; i < n; ++i) letters += static_cast<char>('a' + order[i]);
    return letters;
  };
  EXPECT_EQ(from(1, 0), "bca");
  EXPECT_EQ(from(2, 0), "cab");
  fails(LIST[0], 0);
  EXPECT_EQ(from(1, 1), "bc");
  EXPECT_EQ(from(2, 1), "cb");
  for (const char *url : LIST) fails(url, 1);
  EXPECT_EQ(from(2, 2), "cab") << "all set aside: the whole list from the start";
}

TEST_F(ServerHealthTest, AListOfOneServerIsNeverSetAside) {
  HealthWalk turn;
  size_t order[1];
  ASSERT_EQ(orderServers(*health, LIST, 1, 0, 0, order, turn), 1u);
  noteServerOutcome(turn, LIST[0], SERVER_REFUSED, 0);
  HealthWalk next;
  ASSERT_EQ(orderServers(*health, LIST, 1, 0, 1, order, next), 1u);
  EXPECT_EQ(order[0], 0u);
  EXPECT_EQ(walk(1), "abc") << "nothing was recorded for the longer list either";
}

TEST_F(ServerHealthTest, ServersBeyondTheRecordsAndLongURLsAreAlwaysTried) {
  std::vector<std::string> urls;
  for (int i = 0; i < HEALTH_MOST_SERVERS + 2; ++i)
    urls.push_back("ldap://replica" + std::to_string(i) + ":389");
  urls.push_back("ldap://" + std::string(HEALTH_URL_SIZE, 'x') + ":389");
  // Filled only once `urls` is complete: growing that vector could move its strings and leave
  // these pointers dangling.
  std::vector<const char *> list;
  for (const std::string &url : urls) list.push_back(url.c_str());
  std::vector<size_t> order(list.size());
  {
    HealthWalk turn;
    orderServers(*health, list.data(), list.size(), 0, 0, order.data(), turn);
    for (const char *url : list) noteServerOutcome(turn, url, SERVER_REFUSED, 0);
  }
  HealthWalk turn;
  const size_t n = orderServers(*health, list.data(), list.size(), 0, 1, order.data(), turn);
  // Indexes HEALTH_MOST_SERVERS, the one after it and the last remain: the servers before them
  // used up the records, and the last URL is longer than HEALTH_URL_SIZE.
  ASSERT_EQ(n, 3u) << "the two beyond the records and the long one";
  EXPECT_EQ(order[0], static_cast<size_t>(HEALTH_MOST_SERVERS));
  EXPECT_EQ(order[2], list.size() - 1);
}

TEST_F(ServerHealthTest, ManyThreadsShareTheRecordsAndHoldAtMostOneProbe) {
  fails(LIST[2], 0);
  const long long over = QUARANTINE_FIRST_MILLISECONDS;
  constexpr int THREADS = 8;
  // Kept outside the threads so that no walk ends while others still ask; a walk local to its
  // thread would give the probe back and let a second thread take it.
  std::vector<std::unique_ptr<HealthWalk>> walks(THREADS);
  std::vector<std::string> orders(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    walks[t] = std::make_unique<HealthWalk>();
    threads.emplace_back([&, t] { orders[t] = walkWith(*walks[t], over); });
  }
  for (std::thread &thread : threads) thread.join();
  int probes = 0;
  for (const std::string &order : orders) probes += order == "abc" ? 1 : 0;
  EXPECT_EQ(probes, 1);
}

}  // namespace
}  // namespace ostrel
