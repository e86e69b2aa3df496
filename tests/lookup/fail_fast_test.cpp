// Failing fast on its own, on a clock given by the test: the waits, the probe, the ends.
#include "lookup/fail_fast.h"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {
namespace {

constexpr int SECONDS = 5;
// The clock values in these tests are milliseconds, while reportReach takes the wait's length in
// seconds: 5 becomes 5000.
constexpr long long FIRST_WAIT = SECONDS * 1000;

struct DeleteState {
  void operator()(FailFastState *state) const { destroyFailFast(state); }
};

class FailFastTest : public ::testing::Test {
 protected:
  // Whether a message at `now` may try, and if so what its try found.
  bool tries(long long now, const TryOutcome *outcome = nullptr, uint64_t generation = 1) {
    FailFastTurn turn;
    if (!mayTryDirectory(*state, generation, now, turn)) return false;
    if (outcome != nullptr) reportReach(turn, *outcome, SECONDS, now);
    return true;
  }

  // The first moment after `from` at which a message may try again.
  long long nextTry(long long from) {
    // Steps of 50 ms can find the moment up to 50 ms late, hence the + 50 in the upper bounds
    // below. As the granted turn is dropped, the caller can still take the probe at the moment
    // returned.
    for (long long now = from;; now += 50) {
      FailFastTurn turn;
      if (mayTryDirectory(*state, 1, now, turn)) return now;  // the turn goes unreported
    }
  }

  std::unique_ptr<FailFastState, DeleteState> state{new FailFastState};
  // Members rather than bare constants, since tries() takes the outcome by address.
  const TryOutcome down = TRY_TIMED_OUT, refused = TRY_REFUSED, up = TRY_ANSWERED;
};

TEST_F(FailFastTest, WhileTriesTimeOutTheWaitDoublesWithALittleMoreUpToEightTimesAndAServerEndsIt) {
  EXPECT_TRUE(tries(0, &down));
  EXPECT_FALSE(tries(1)) << "within the wait, untried";
  long long now = nextTry(0);
  EXPECT_EQ(now, FIRST_WAIT);
  const double factors[] = {2, 4, 8, 8, 8};
  for (double factor : factors) {
    SCOPED_TRACE(factor);
    EXPECT_TRUE(tries(now, &down)) << "the probe, still down";
    long long wait = nextTry(now) - now;
    EXPECT_GE(wait, static_cast<long long>(factor * FIRST_WAIT));
    // For factor 2 the wait may be 10000 to 11300 ms (10000 * 1.125 + 50). At factor 8 both bounds
    // are 40000, so the longest wait has to be exact, with nothing added.
    EXPECT_LE(wait, static_cast<long long>(factor == 8 ? 8 * FIRST_WAIT
                                                       : factor * FIRST_WAIT * 1.125 + 50));
    now += wait;
  }
  EXPECT_TRUE(tries(now, &up));
  EXPECT_TRUE(tries(now + 1)) << "a server that answered ends the wait at once";
}

TEST_F(FailFastTest, WhileTriesAreRefusedTheWaitStaysAtTheFirstAndATimeOutDoublesItAgain) {
  EXPECT_TRUE(tries(0, &down));
  long long now = nextTry(0);
  EXPECT_TRUE(tries(now, &down)) << "a probe that timed out: the wait doubles";
  EXPECT_GE(nextTry(now) - now, 2 * FIRST_WAIT);
  // Asking again gives the same moment, because the probes that nextTry drops leave the wait as it
  // was.
  now = nextTry(now);
  for (int probe = 0; probe < 6; ++probe) {
    SCOPED_TRACE(probe);
    EXPECT_TRUE(tries(now, &refused));
    EXPECT_EQ(nextTry(now) - now, FIRST_WAIT) << "however long the refusals last";
    now += FIRST_WAIT;
  }
  EXPECT_TRUE(tries(now, &down));
  // The bounds are 10000 to 11300 ms: the time-outs before the refusals no longer count.
  EXPECT_GE(nextTry(now) - now, 2 * FIRST_WAIT) << "the doubling starts again from the first";
  EXPECT_LE(nextTry(now) - now, 2 * FIRST_WAIT * 1.125 + 50);
  now = nextTry(now);
  EXPECT_TRUE(tries(now, &up));
  EXPECT_TRUE(tries(now + 1));
}

TEST_F(FailFastTest, OneMessageAtATimeProbes) {
  EXPECT_TRUE(tries(0, &down));
  FailFastTurn probe;
  // `probe` stays in scope unreported, which keeps the next message out at the very same moment.
  ASSERT_TRUE(mayTryDirectory(*state, 1, FIRST_WAIT, probe));
  EXPECT_FALSE(tries(FIRST_WAIT)) << "another probe is out";
  reportReach(probe, TRY_ANSWERED, SECONDS, FIRST_WAIT);
  EXPECT_TRUE(tries(FIRST_WAIT + 1));
}

TEST_F(FailFastTest, AProbeThatReportsNothingLeavesTheNextToProbe) {
  EXPECT_TRUE(tries(0, &down));
  EXPECT_TRUE(tries(FIRST_WAIT)) << "a probe that stopped before it reached out";
  // Granted 1 ms later, so the dropped probe started no new wait; this one reports a time-out and
  // does.
  EXPECT_TRUE(tries(FIRST_WAIT + 1, &down)) << "the next probes";
  EXPECT_FALSE(tries(FIRST_WAIT + 2));
}

TEST_F(FailFastTest, OtherSettingsForgetADirectoryFoundDown) {
  EXPECT_TRUE(tries(0, &down));
  EXPECT_FALSE(tries(1));
  // Still at 1 ms, deep inside the 5000 ms wait: only the generation, 2 instead of 1, lets it
  // through.
  EXPECT_TRUE(tries(1, nullptr, 2));
}

}  // namespace
}  // namespace ostrel
