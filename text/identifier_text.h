// The text forms of Active Directory's binary identifiers: a GUID as its tools show it, and a
// security identifier as S-R-I-S1-S2-...
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"

namespace ostrel {

enum : size_t {
  GUID_BYTES = 16,
  GUID_TEXT_UNITS = 36,  // 8-4-4-4-12 hex digits and their hyphens, without the terminator
  // "S-1-", an authority of 48 bits in hex ("0x" and 12 digits), and 15 sub-authorities of at
  // most ten digits each with their hyphens: 183 units, and the terminator.
  SID_TEXT_MOST_UNITS = 184,
};

// Writes the GUID's text (lower-case hex; the first three groups read little-endian, as they
// are stored) and its terminator into `units`, which holds GUID_TEXT_UNITS + 1. False, with
// nothing written, when the value is not 16 bytes long.
bool formatGuidText(const unsigned char *bytes, size_t length, CciChar *units);

// Writes the security identifier's text and its terminator into `units`, which holds
// SID_TEXT_MOST_UNITS, and gives the units written without the terminator; 0, with nothing
// meaningful written, when the value is not a security identifier of revision 1 whose
// sub-authorities fill it exactly.
size_t formatSidText(const unsigned char *bytes, size_t length, CciChar *units);

}  // namespace ostrel
