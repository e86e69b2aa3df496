// What the test process holds right now: open descriptors and resident memory.
#pragma once

#include <cstddef>

namespace ostrel::testbed {

// Entries of /proc/self/fd, less the one that reading it opens.
std::size_t openDescriptorCount();
// The resident set size in bytes, from /proc/self/statm.
std::size_t residentBytes();

}  // namespace ostrel::testbed
