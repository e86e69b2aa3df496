// The order in which the runner writes what finished: the messages' own, or as they finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/reporter.hpp"

namespace ostrel::run {
namespace {

// Standard output goes to a temporary file while the object lives; the file's text is read
// back afterwards.
class CapturedOutput {
 public:
  CapturedOutput() {
    char pattern[] = "/tmp/ostrel-reporter-test.XXXXXX";
    file_ = mkstemp(pattern);
    path_ = pattern;
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
  }
  ~CapturedOutput() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(file_);
    unlink(path_.c_str());
  }
  std::string text() const {
    std::string all;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(file_, buffer, sizeof buffer, at);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

// A message that left on "out" with its output held as text for its turn.
Outcome finished(std::size_t index) {
  Outcome outcome;
  outcome.route = Outcome::Route::Out;
  outcome.index = index;
  outcome.label = "m" + std::to_string(index);
  Outcome::Sent sent;
  sent.terminal = u"out";
  sent.text = outcome.label + "\n";
  sent.pending = true;
  outcome.sent.push_back(sent);
  return outcome;
}

// One message's outcome handed to the reporter, as a run of one.
void complete(Reporter &reporter, Outcome outcome) {
  std::vector<Outcome> run;
  run.push_back(std::move(outcome));
  reporter.complete(run);
}

TEST(ReporterOrder, AMessageThatFinishesLateHoldsBackTheLaterOnesOnlyWhenOrdered) {
  struct Case {
    const char *what;
    bool unordered;
    const char *written;
  };
  const Case cases[] = {
      {"in input order", false, "m0\nm1\nm2\n"},
      {"as they finish", true, "m2\nm1\nm0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CapturedOutput captured;
    ReportOptions options;
    options.window = 3;
    options.unordered = c.unordered;
    Reporter reporter(options);
    for (std::size_t index = 0; index < 3; ++index) ASSERT_TRUE(reporter.awaitTurn(index));
    complete(reporter, finished(2));
    complete(reporter, finished(1));
    EXPECT_EQ(captured.text(), c.unordered ? "m2\nm1\n" : "") << "while the first is running";
    complete(reporter, finished(0));
    reporter.finish(3);
    EXPECT_EQ(captured.text(), c.written);
    EXPECT_EQ(reporter.counts().out, 3u);
  }
}

TEST(ReporterOrder, UnorderedTheReadAheadBoundsTheMessagesNotYetFinished) {
  CapturedOutput captured;
  ReportOptions options;
  options.window = 2;
  options.unordered = true;
  Reporter reporter(options);
  ASSERT_TRUE(reporter.awaitTurn(0));
  ASSERT_TRUE(reporter.awaitTurn(1));
  complete(reporter, finished(1));
  // The first still runs, and one place is free again: the third may be read at once.
  EXPECT_TRUE(reporter.awaitTurn(2));
  complete(reporter, finished(2));
  complete(reporter, finished(0));
  reporter.finish(3);
  EXPECT_EQ(captured.text(), "m1\nm2\nm0\n");
}

// Runs of consecutive messages finish on several threads in any order, each run's outcomes
// shown by whichever thread finds their turn come and freed by the thread that made them:
// every message is written once, in input order.
TEST(ReporterOrder, RunsFinishedOnSeveralThreadsInAnyOrderAreWrittenInInputOrder) {
  constexpr std::size_t RUN = 8, THREADS = 8, RUNS_PER_THREAD = 200;
  constexpr std::size_t MESSAGES = RUN * THREADS * RUNS_PER_THREAD;
  CapturedOutput captured;
  ReportOptions options;
  options.holdOutput = true;
  options.window = MESSAGES;
  Reporter reporter(options);
  // Each thread takes every THREADS-th run, hands them on in a shuffled order, and now and
  // then a run's outcomes out of their own order too.
  std::vector<std::thread> threads;
  for (std::size_t thread = 0; thread < THREADS; ++thread) {
    threads.emplace_back([&reporter, thread] {
      std::vector<std::size_t> runs;
      for (std::size_t run = thread; run < THREADS * RUNS_PER_THREAD; run += THREADS)
        runs.push_back(run);
      std::mt19937 random(static_cast<unsigned>(thread));
      std::shuffle(runs.begin(), runs.end(), random);
      for (const std::size_t run : runs) {
        std::vector<Outcome> outcomes;
        for (std::size_t at = 0; at < RUN; ++at) outcomes.push_back(finished(run * RUN + at));
        if (run % 3 == 0) std::reverse(outcomes.begin(), outcomes.end());
        reporter.complete(outcomes);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  reporter.finish(MESSAGES);
  std::string expected;
  for (std::size_t index = 0; index < MESSAGES; ++index)
    expected += "m" + std::to_string(index) + "\n";
  EXPECT_EQ(captured.text(), expected);
  EXPECT_EQ(reporter.counts().out, MESSAGES);
}

}  // namespace
}  // namespace ostrel::run
