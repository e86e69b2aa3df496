// The host's UTF-16 as UTF-8 for the directory, newly allocated like the other narrow copies.
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"

namespace ostrel {

// A newly allocated, terminated UTF-8 copy of `wide`: surrogate pairs become one four-byte
// character, and a surrogate without its partner, which stands for no character, becomes
// U+FFFD. `wide` is never null; the copy is null when memory is exhausted.
char *toUtf8Copy(const CciChar *wide);
// The same UTF-8 of the first `length` units of `wide` (a text of that length) into `utf8`,
// which holds 3 * length + 1 bytes, terminated.
void utf8Into(char *utf8, const CciChar *wide, size_t length);

}  // namespace ostrel
