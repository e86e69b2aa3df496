// The readings of the node's clocks.
#include "rules/node_clocks.h"

#include <time.h>

namespace ostrel {

namespace {

long long microseconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

long long monotonicMicroseconds() { return microseconds(CLOCK_MONOTONIC); }
long long monotonicMilliseconds() { return microseconds(CLOCK_MONOTONIC) / 1000; }
long long monotonicSeconds() { return microseconds(CLOCK_MONOTONIC) / 1000000; }
long long answerClockMilliseconds() { return microseconds(CLOCK_BOOTTIME) / 1000; }

}  // namespace ostrel
