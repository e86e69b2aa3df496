// xorshift64* over a seed that the kernel gives.
#include "rules/random_numbers.h"

#include <sys/random.h>
#include <time.h>

namespace ostrel {

uint64_t randomSeed() {
  uint64_t seed = 0;
  // Without the kernel's randomness (a very early boot), the clock still tells processes
  // apart well enough for spreading choices.
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    seed = static_cast<uint64_t>(now.tv_sec) * 1000000007u ^ static_cast<uint64_t>(now.tv_nsec);
  }
  return seed | 1;
}

uint64_t nextRandom(uint64_t &state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717ull;
}

}  // namespace ostrel
