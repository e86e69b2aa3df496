// White space as the C locale's isspace has it, for narrow and wide text alike.
#pragma once

#include <cstdint>

namespace ostrel {

// Space, tab, line feed, vertical tab, form feed, carriage return: the same set whatever
// locale the host process has set. `unit` is a code unit read as unsigned, so a narrow byte
// above 0x7F or a wide unit whose low byte is a blank is none.
inline bool isBlankUnit(uint32_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

}  // namespace ostrel
