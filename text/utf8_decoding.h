// UTF-8 from the directory as the host's UTF-16, strictly: a value either decodes whole or not.
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"

namespace ostrel {

// Decodes the `length` bytes at `bytes` into `units`, which has room for `length` code units
// (UTF-16 never needs more units than UTF-8 has bytes), supplementary characters as
// surrogate pairs, and gives the number of units written in `*unitCount`. False when the
// bytes are not well-formed UTF-8 (RFC 3629: no overlong form, no surrogate, nothing past
// U+10FFFF, no sequence cut short); what `units` then holds has no meaning. A zero byte is
// a character like any other here: the caller decides where a text ends.
bool decodeUtf8(const char *bytes, size_t length, CciChar *units, size_t *unitCount);

}  // namespace ostrel
