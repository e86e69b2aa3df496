// Copies between the host's wide text and the LDAP client's narrow text (ISO 8859-1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "plugin/host_interface.h"
#include "text/free_deleter.h"

namespace ostrel {

// A newly allocated narrow copy of `wide`, one byte per code unit; the copy ends before the
// first code unit above 0x00FF. `wide` is never null; the copy is null when memory is exhausted.
char *toNarrowCopy(const CciChar *wide);
// A newly allocated wide copy of `narrow`, one code unit per byte. `narrow` is never null; the
// copy is null when memory is exhausted.
CciChar *toWideCopy(const char *narrow);
// Narrows the first `length` units of `wide` (a text of that length) into `narrow`, which holds
// length + 1 bytes, and terminates it: the same mapping as toNarrowCopy, into a caller's buffer.
void narrowInto(char *narrow, const CciChar *wide, size_t length);
// Eight bytes as eight code units. Read and written whole, so that the compiler widens them
// in one or two vector steps where the machine has them (unpacking bytes with zeros).
inline void widenEightBytes(CciChar *wide, const unsigned char *bytes) {
  unsigned char block[8];
  std::memcpy(block, bytes, sizeof block);
  CciChar units[8];
  for (size_t i = 0; i < 8; ++i) units[i] = block[i];
  std::memcpy(wide, units, sizeof units);
}

// Four bytes as four code units, spread in a 64-bit word: each shift keeps the bytes in their
// order, so that the word is written in the machine's own byte order whichever that is.
inline void widenFourBytes(CciChar *wide, const unsigned char *bytes) {
  uint32_t four = 0;
  std::memcpy(&four, bytes, sizeof four);
  uint64_t units = four;
  units = (units | units << 16) & 0x0000FFFF0000FFFFu;
  units = (units | units << 8) & 0x00FF00FF00FF00FFu;
  std::memcpy(wide, &units, sizeof units);
}

// Widens the first `length` bytes of `narrow` into `wide`, which holds length + 1 code units,
// and terminates it: the same mapping as toWideCopy, into a buffer of the caller's. Inline: it
// widens every name and value of a result, most of them a few bytes long, so a text is taken
// in blocks, its last block overlapping the one before rather than finished byte by byte.
inline void widenInto(CciChar *wide, const char *narrow, size_t length) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(narrow);
  if (length >= 8) {
    size_t at = 0;
    for (; at + 8 <= length; at += 8) widenEightBytes(wide + at, bytes + at);
    if (at < length) widenEightBytes(wide + length - 8, bytes + length - 8);
  } else if (length >= 4) {
    widenFourBytes(wide, bytes);
    widenFourBytes(wide + length - 4, bytes + length - 4);
  } else {
    for (size_t i = 0; i < length; ++i) wide[i] = bytes[i];
  }
  wide[length] = 0;
}

// Owners of the copies above, from the moment they are made.
using NarrowCopy = std::unique_ptr<char, FreeDeleter>;
using WideCopy = std::unique_ptr<CciChar, FreeDeleter>;

}  // namespace ostrel
