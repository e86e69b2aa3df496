// The clock that times kept answers and the waits of failing fast.
#pragma once

namespace ostrel {

// Milliseconds on a clock that only moves forward and counts a suspended machine's sleep too:
// an answer kept for a minute is a minute old after a suspend, as the directory is. Nothing
// else in the process reads this clock, so a test can move it on its own.
long long answerClockMilliseconds();

}  // namespace ostrel
