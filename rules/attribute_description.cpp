// The comparisons of attribute descriptions that the node makes.
#include "rules/attribute_description.h"

#include <cstring>

namespace ostrel {

namespace {

// Bytes outside A to Z, non-ASCII ones included, pass through unchanged, whatever the locale.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool sameIgnoringAsciiCase(const char *a, size_t aLength, const char *b, size_t bLength) {
  // Equal lengths let the one index below stay within both texts.
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

size_t attributeTypeLength(const char *description, size_t length) {
  // The search is bounded by `length`, so no terminating null is needed; "member;range=0-1499" has
  // its ";" at offset 6, giving 6.
  const void *option = std::memchr(description, ';', length);
  return option != nullptr ? static_cast<size_t>(static_cast<const char *>(option) - description)
                           : length;
}

}  // namespace ostrel
