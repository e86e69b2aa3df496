// A value put into a filter (RFC 4515) or a distinguished name (RFC 4514) as data, never syntax.
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"

namespace ostrel {

enum EscapePlace { ESCAPE_FOR_FILTER, ESCAPE_FOR_DN };

// A bounded wide text under construction: `units` holds `capacity` units, terminator
// included. Whatever does not fit sets `overflowed` and is not written.
struct WideTextBuilder {
  CciChar *units;
  size_t capacity;
  size_t length;
  bool overflowed;
};

// Appends one unit, or marks the builder overflowed when no room is left for it.
void appendUnit(WideTextBuilder &builder, CciChar unit);

// Appends the `length` units of `value` escaped for `place`:
// - in a filter, "*", "(", ")", "\" and NUL as \2a, \28, \29, \5c and \00, so that the value
//   can only ever be compared, never read as a wildcard or a nested filter;
// - in a DN, the characters that RFC 4514 makes special ("," "+" quote "\" "<" ">" ";")
//   behind a backslash, a "#" or a blank at the value's start and a blank at its end behind
//   a backslash too, and NUL as \00, so that the value stays one attribute value.
void appendEscapedValue(WideTextBuilder &builder, EscapePlace place, const CciChar *value,
                        size_t length);

}  // namespace ostrel
