// Interposes clock_gettime in the test executable (exported with -rdynamic): CLOCK_BOOTTIME,
// the clock of the module's kept answers and fail-fast waits, reads later by the shift that
// a test asked for; every other clock, and every other caller's reading, is libc's.
#include "tests/support/answer_clock_shift.hpp"

#include <time.h>

#include <atomic>

#include "tests/support/interposed_call.hpp"

namespace {

std::atomic<long long> shiftSeconds{0};

}  // namespace

namespace ostrel::testing {
void moveAnswerClock(long long seconds) { shiftSeconds.fetch_add(seconds); }
}  // namespace ostrel::testing

extern "C" int clock_gettime(clockid_t clock, struct timespec *now) {
  using ClockGettime = int (*)(clockid_t, struct timespec *);
  static auto real = ostrel::testing::nextDefinition<ClockGettime>("clock_gettime");
  int result = real(clock, now);
  if (result == 0 && clock == CLOCK_BOOTTIME) now->tv_sec += shiftSeconds.load();
  return result;
}
