// The node's two clocks, and why each is the one it is.
#pragma once

namespace ostrel {

// Every bound on a wait (a connect, a TLS handshake, a whole search) and a kept connection's
// age: CLOCK_MONOTONIC, the clock that poll(2) and libldap's own waits count in, so that the
// node's deadline and theirs agree. It never steps with the wall clock.
long long monotonicMicroseconds();
long long monotonicMilliseconds();
long long monotonicSeconds();

// The age of kept answers and the waits of failing fast: CLOCK_BOOTTIME, which only moves
// forward and counts a suspended machine's sleep too, so an answer kept for a minute is a
// minute old after a suspend, as the directory is. Nothing else in the process reads this
// clock, so a test can move it on its own.
long long answerClockMilliseconds();

}  // namespace ostrel
