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

void narrowInto(char *narrow, const CciChar *wide, size_t length) {
  // These run for every attribute value, so the common case is one loop without an early
  // exit, which the compiler vectorises; the high bits of all units are gathered on the way.
  CciChar high = 0;
  for (size_t i = 0; i < length; ++i) {
    narrow[i] = static_cast<char>(wide[i]);
    high |= wide[i];
  }
  size_t end = length;
  if ((high & 0xFF00) != 0) {
    end = 0;
    while (wide[end] <= 0x00FF) ++end;
  }
  // A unit above 0x00FF has no narrow form: the copy ends there. The rest of the copy is
  // zeroed too (up to and including byte `length`), so that no byte of it is left undefined.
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
