// The order in which the runner writes what finished: the messages' own, or as they finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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

}  // namespace
}  // namespace ostrel::run
