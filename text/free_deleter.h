// The deleter of blocks that came from the general heap, for the module's unique_ptr owners.
#pragma once

#include <cstdlib>

namespace ostrel {

struct FreeDeleter {
  void operator()(void *block) const noexcept { std::free(block); }
};

}  // namespace ostrel
