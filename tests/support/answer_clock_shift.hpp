// Moves the clock by which the loaded module times its kept answers and its fail-fast waits.
#pragma once

namespace ostrel::testing {

// From now on the module's clock (CLOCK_BOOTTIME, which nothing else in the test process
// reads) reads `seconds` later than before; the shifts add up. The shifter interposes
// clock_gettime in a test program built with exported symbols.
void moveAnswerClock(long long seconds);

}  // namespace ostrel::testing
