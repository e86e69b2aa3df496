// Signed decimal numbers read from text the way the standard text-to-integer conversions do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/host_interface.h"

namespace ostrel {

// Leading white space (isBlankUnit) is skipped, one "+" or "-" is taken, then decimal digits
// up to the first other unit; a text without digits in that place gives 0. At most
// `readLimit` units are looked at (the terminator ends the text before that, so SIZE_MAX
// reads it all). A number outside the 32-bit range gives the nearer bound, however many
// digits follow, as the standard conversions do at the bounds of their own type.
int32_t readSaturatingDecimal(const CciChar *text, size_t readLimit);
int32_t readSaturatingDecimal(const char *text, size_t readLimit);

}  // namespace ostrel
