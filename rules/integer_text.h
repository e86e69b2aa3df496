// How the node reads the integers of its settings: an integer attribute's text and the port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/host_interface.h"

namespace ostrel {

// The units of an integer attribute's text that the node reads when the attribute is set:
// room for every 32-bit number with its sign and some blanks before it. What follows them is
// never looked at, so 19 blanks and a digit read as 0.
inline constexpr size_t INTEGER_TEXT_READ_UNITS = 19;

// An integer attribute's value from the text that sets it (readSaturatingDecimal over its first
// INTEGER_TEXT_READ_UNITS units).
int32_t readIntegerText(const CciChar *text);

// The port number in `portText` as atoi reads it: leading white space, one optional sign,
// decimal digits up to the first other character; 0 when there is no digit. There is no
// range check, but a long digit string stops at the int range instead of overflowing.
int readPortNumber(const char *portText);

// A count or a bound taken from an integer attribute: below 1 is none, so a negative value
// means 0 (off).
inline int32_t countOrNone(int32_t number) { return number > 0 ? number : 0; }

}  // namespace ostrel
