// Wide <-> narrow copies by ISO 8859-1, one code unit per byte, never through a locale.
#include "text/text_conversion.h"

#include <cstdint>
#include <cstring>

#include "text/wide_text.h"

namespace ostrel {

char *toNarrowCopy(const CciChar *wide) {
  size_t n = wideLength(wide);
  char *copy = static_cast<char *>(std::malloc(n + 1));
  if (copy == nullptr) return nullptr;
  narrowInto(copy, wide, n);
  return copy;
}

namespace {

// Eight code units as eight bytes, their low halves; gives the units' bits gathered, so that
// one test after the whole text tells whether any unit lies above 0x00FF. Read and written
// whole, so that the compiler takes the block in a few steps rather than unit by unit.
CciChar narrowEightUnits(char *narrow, const CciChar *wide) {
  CciChar units[8];
  std::memcpy(units, wide, sizeof units);
  unsigned char bytes[8];
  CciChar high = 0;
  for (size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(units[i]);
    high |= units[i];
  }
  std::memcpy(narrow, bytes, sizeof bytes);
  return high;
}

}  // namespace

void narrowInto(char *narrow, const CciChar *wide, size_t length) {
  // The common case is one pass without an early exit, in blocks, the last block overlapping
  // the one before rather than finished unit by unit; the high bits of all units are gathered
  // on the way.
  CciChar high = 0;
  if (length >= 8) {
    size_t at = 0;
    for (; at + 8 <= length; at += 8) high |= narrowEightUnits(narrow + at, wide + at);
    if (at < length) high |= narrowEightUnits(narrow + length - 8, wide + length - 8);
  } else {
    for (size_t i = 0; i < length; ++i) {
      narrow[i] = static_cast<char>(wide[i]);
      high |= wide[i];
    }
  }
  if ((high & 0xFF00) == 0) {
    narrow[length] = '\0';
    return;
  }
  // A unit above 0x00FF has no narrow form: the copy ends there. The rest of the copy is
  // zeroed too (up to and including byte `length`), so that no byte of it is left undefined.
  size_t end = 0;
  while (wide[end] <= 0x00FF) ++end;
  std::memset(narrow + end, 0, length + 1 - end);
}

CciChar *toWideCopy(const char *narrow) {
  size_t n = std::strlen(narrow);
  if (n >= SIZE_MAX / sizeof(CciChar)) return nullptr;
  CciChar *copy = static_cast<CciChar *>(std::malloc((n + 1) * sizeof(CciChar)));
  if (copy == nullptr) return nullptr;
  widenInto(copy, narrow, n);
  return copy;
}

}  // namespace ostrel
