// Base64 (RFC 4648, with padding) of a value's bytes, as wide text for the host.
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"

namespace ostrel {

// The number of units that the encoding of `byteCount` bytes takes, without the terminator;
// 0 when that would not fit a size_t.
size_t base64Length(size_t byteCount);

// Writes the encoding of the `byteCount` bytes at `bytes` into `units`, which holds
// base64Length(byteCount) + 1 units, and terminates it.
void encodeBase64(const char *bytes, size_t byteCount, CciChar *units);

}  // namespace ostrel
