// The clock that times kept answers and the waits of failing fast.
#include "lookup/answer_clock.h"

#include <time.h>

namespace ostrel {

long long answerClockMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace ostrel
