// Texts broken at random places, for readers that must give every broken input a clean error.
#pragma once

#include <random>
#include <string>

namespace ostrel::testing {

// A number below `n` (n > 0) from `random`.
inline std::size_t randomBelow(std::mt19937 &random, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
}

// Breaks `document` (not empty) in one to three places: a byte replaced by one of `bytes`, a
// few bytes dropped, or a short run doubled.
inline void breakAtRandom(std::string &document, const std::string &bytes, std::mt19937 &random) {
  for (std::size_t edits = 1 + randomBelow(random, 3); edits > 0; --edits) {
    const std::size_t at = randomBelow(random, document.size());
    switch (randomBelow(random, 3)) {
      case 0:
        document[at] = bytes[randomBelow(random, bytes.size())];
        break;
      case 1:
        document.erase(at, 1 + randomBelow(random, 4));
        break;
      default:
        document.insert(at, document.substr(at, 1 + randomBelow(random, 12)));
    }
  }
}

}  // namespace ostrel::testing
