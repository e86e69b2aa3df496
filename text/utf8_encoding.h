// The host's UTF-16 as UTF-8 for the directory, newly allocated like the other narrow copies.
#pragma once

#include "plugin/host_interface.h"

namespace ostrel {

// A newly allocated, terminated UTF-8 copy of `wide` (never null): surrogate pairs become
// one four-byte character, and a surrogate without its partner, which stands for no
// character, becomes U+FFFD. Null when memory is exhausted.
char *toUtf8Copy(const CciChar *wide);

}  // namespace ostrel
