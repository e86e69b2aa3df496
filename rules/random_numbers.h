// Small, fast randomness for spreading choices (waits, server orders), never for secrets.
#pragma once

#include <cstdint>

namespace ostrel {

// A seed of the process's own: from the kernel's randomness, so that two processes (two
// brokers) do not make the same choices; never 0.
uint64_t randomSeed();

// The next number of the sequence that `state` (never 0) carries: xorshift64*.
uint64_t nextRandom(uint64_t &state);

}  // namespace ostrel
