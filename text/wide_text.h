// Length, comparison and bounded copy of the host's wide text, without any locale.
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"

namespace ostrel {

inline size_t wideLength(const CciChar *text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Exact, code unit by code unit over the whole text: no case folding, no trimming.
// Each unit is compared first, and tested for the terminator only once it matched: names are
// compared on every message's road.
inline bool wideEquals(const CciChar *left, const CciChar *right) {
  for (size_t i = 0;; ++i) {
    if (left[i] != right[i]) return false;
    if (left[i] == 0) return true;
  }
}

// Copy `source` into a fixed field of `fieldSize` code units, cut to fit, always terminated.
inline void copyWideCut(CciChar *field, size_t fieldSize, const CciChar *source) {
  size_t i = 0;
  for (; i + 1 < fieldSize && source[i] != 0; ++i) field[i] = source[i];
  field[i] = 0;
}

}  // namespace ostrel
