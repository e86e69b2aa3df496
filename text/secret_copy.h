// A narrow copy of a secret (the bind password), wiped before its block goes back to the heap.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrel {

struct WipeAndFree {
  void operator()(char *secret) const noexcept {
    explicit_bzero(secret, std::strlen(secret));
    std::free(secret);
  }
};
using SecretCopy = std::unique_ptr<char, WipeAndFree>;

}  // namespace ostrel
