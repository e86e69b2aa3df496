// One node evaluated on many threads at once against a real slapd, as a broker runs a node's
// additional instances: every output right, none on "failure", memory and descriptors flat.
//
// CI runs a bounded load; the full figures come from the same program run by hand:
//   OSTREL_LOAD_THREADS=100 OSTREL_LOAD_MESSAGES=500 OSTREL_SOAK_MESSAGES=100000
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testbed/process_resources.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/loaded_module.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZED 1
#else
#define OSTREL_SANITIZED 0
#endif

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the fake directory, the failing allocator, the process's
                                  // resources

int setting(const char *name, int fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

const int THREADS = setting("OSTREL_LOAD_THREADS", 100);
const int MESSAGES_PER_THREAD = setting("OSTREL_LOAD_MESSAGES", 10);
const int SOAK_MESSAGES = setting("OSTREL_SOAK_MESSAGES", 10000);

// The receivers run on the evaluating thread: each thread compares what it gets with what
// it sent.
thread_local const host::Tree *expectedOutput = nullptr;

struct Tally {
  std::atomic<long> right{0};
  std::atomic<long> wrong{0};
  std::atomic<long> failed{0};
};

support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(exampleDirectory("reader-secret"));

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    host::NodeSettings settings = readerSettings("reader-secret");
    settings[u"Port"] = host::widen(std::to_string(directory->server().port()));
    settings[u"FilterElement"] = u"Root.Query.Filter";
    rig_ = std::make_unique<testing::CollectedNode>(settings, u"reliability");
    rig_->node().attach(u"out", [this](const host::Delivery &delivery) {
      (expectedOutput != nullptr && delivery.message == *expectedOutput ? tally_.right
                                                                        : tally_.wrong)++;
    });
    rig_->node().attach(u"failure", [this](const host::Delivery &) { tally_.failed++; });
  }

  // `threads` threads evaluate `messages` messages each on the one node.
  void drive(int threads, int messages) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([this, t, messages] {
        for (int m = 0; m < messages; ++m) {
          int user = (t * 7 + m) % LOAD_USERS;
          host::Tree expected = userLookupResult(user);
          expectedOutput = &expected;
          rig_->node().evaluate(userLookup(user));
          expectedOutput = nullptr;
          // The host keeps every log entry, as a broker's log file would: that is not the
          // node's memory, so it is emptied as the run goes.
          host::clearLog();
        }
      });
    }
    for (std::thread &worker : workers) worker.join();
  }

  std::unique_ptr<testing::CollectedNode> rig_;
  Tally tally_;
};

TEST_F(Load, ConcurrentInstancesEachGetTheirOwnRightOutput) {
  drive(THREADS, MESSAGES_PER_THREAD);
  long total = static_cast<long>(THREADS) * MESSAGES_PER_THREAD;
  EXPECT_EQ(tally_.right.load(), total);
  EXPECT_EQ(tally_.wrong.load(), 0);
  EXPECT_EQ(tally_.failed.load(), 0);
  std::printf("%d threads x %d messages: %ld right, %ld wrong, %ld on \"failure\"\n", THREADS,
              MESSAGES_PER_THREAD, tally_.right.load(), tally_.wrong.load(), tally_.failed.load());
}

// After a warm-up (libldap's set-up, the heap's per-thread arenas, which each new set of
// threads touches afresh), the rest of the run may not grow the process.
TEST_F(Load, ManyMessagesKeepMemoryAndDescriptorsFlat) {
  constexpr int CHUNKS = 10;
  constexpr int WARM_UP_CHUNKS = 5;
  const int perChunk = std::max(1, SOAK_MESSAGES / THREADS / CHUNKS);
  std::size_t descriptors = 0, resident = 0, messages = 0;
  std::string series;
  for (int chunk = 0; chunk < CHUNKS; ++chunk) {
    drive(THREADS, perChunk);
    series += " " + std::to_string(residentBytes() / 1024);
    if (chunk == WARM_UP_CHUNKS - 1) {
      descriptors = openDescriptorCount();
      resident = residentBytes();
      messages = host::liveMessageCount();
    }
  }

  EXPECT_EQ(tally_.right.load(), static_cast<long>(THREADS) * perChunk * CHUNKS);
  EXPECT_EQ(tally_.failed.load() + tally_.wrong.load(), 0);
  EXPECT_EQ(openDescriptorCount(), descriptors);
  EXPECT_EQ(host::liveMessageCount(), messages);
  const double drift =
      (static_cast<double>(residentBytes()) - static_cast<double>(resident)) / resident;
  std::printf(
      "%d messages on %d threads: resident KiB after each tenth%s; drift after the "
      "warm-up %+.3f %%; descriptors %zu -> %zu\n",
      THREADS * perChunk * CHUNKS, THREADS, series.c_str(), drift * 100, descriptors,
      openDescriptorCount());
  // A sanitizer's heap keeps freed blocks in quarantine: there its leak check speaks.
  if (!OSTREL_SANITIZED) {
    EXPECT_LT(drift, 0.01);
  }
}

}  // namespace
}  // namespace ostrel::reliability
