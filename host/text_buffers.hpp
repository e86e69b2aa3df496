// Texts handed across the interface: into callers' sized buffers, and narrow to wide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace ostrel::host {

struct Written {
  int units = 0;       // code units written before the terminator
  bool whole = false;  // the whole text fitted
};

// Writes as much of `text` as fits into `buffer`, `size` bytes, and terminates it: at most
// size/2 - 1 units. A buffer too small for a terminator (size 0 or 1), or none, is not
// touched.
Written writeText(CciChar *buffer, int size, std::u16string_view text) noexcept;
inline void writeEmpty(CciChar *buffer, int size) noexcept { writeText(buffer, size, {}); }

// A terminated wide text as a view; empty for null.
inline std::u16string_view viewOf(const CciChar *text) noexcept {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace ostrel::host
