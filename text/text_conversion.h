// Copies between the host's wide text and the LDAP client's narrow text (ISO 8859-1).
#pragma once

#include <cstddef>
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
// Widens the first `length` bytes of `narrow` into `wide`, which holds length + 1 code units,
// and terminates it: the same mapping as toWideCopy, into a buffer of the caller's. Inline: it
// widens every name and value of a result, most of them a few bytes long.
inline void widenInto(CciChar *wide, const char *narrow, size_t length) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(narrow);
  for (size_t i = 0; i < length; ++i) wide[i] = bytes[i];
  wide[length] = 0;
}

// Owners of the copies above, from the moment they are made.
using NarrowCopy = std::unique_ptr<char, FreeDeleter>;
using WideCopy = std::unique_ptr<CciChar, FreeDeleter>;

}  // namespace ostrel
