// Text forms of objectGUID and objectSid values.
#include "text/identifier_text.h"

#include <cstdint>

namespace ostrel {

namespace {

enum : size_t {
  SID_HEADER_BYTES = 8,  // revision, sub-authority count, six bytes of authority
  // Together with the length check this bounds the text, so that it fits SID_TEXT_MOST_UNITS.
  SID_MOST_SUB_AUTHORITIES = 15,
};
enum : unsigned { SID_REVISION = 1 };

const char HEX_DIGITS[] = "0123456789abcdef";

// Like putDecimal, returns the position after the last unit written and adds no terminator, so
// that calls can be chained.
CciChar *putHexByte(CciChar *out, unsigned char byte) {
  *out++ = static_cast<CciChar>(HEX_DIGITS[byte >> 4]);
  *out++ = static_cast<CciChar>(HEX_DIGITS[byte & 0x0F]);
  return out;
}

CciChar *putDecimal(CciChar *out, uint64_t number) {
  // The largest 64-bit number has 20 digits. They are produced lowest first and then copied out in
  // reverse.
  char digits[20];
  size_t count = 0;
  // The body runs at least once, so that zero is written as "0".
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count != 0) *out++ = static_cast<CciChar>(digits[--count]);
  return out;
}

}  // namespace

bool formatGuidText(const unsigned char *bytes, size_t length, CciChar *units) {
  if (length != GUID_BYTES) return false;
  // The byte order of each group: a 32-bit, two 16-bit little-endian numbers, then 8 bytes.
  static const unsigned char ORDER[GUID_BYTES] = {3, 2, 1,  0,  5,  4,  7,  6,
                                                  8, 9, 10, 11, 12, 13, 14, 15};
  CciChar *out = units;
  // Stored bytes 00 01 02 ... 0f come out as "03020100-0504-0706-0809-0a0b0c0d0e0f".
  for (size_t i = 0; i < GUID_BYTES; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = u'-';
    out = putHexByte(out, bytes[ORDER[i]]);
  }
  *out = 0;
  return true;
}

size_t formatSidText(const unsigned char *bytes, size_t length, CciChar *units) {
  // The length is tested first, so that bytes[0] and bytes[1] are there to be read.
  if (length < SID_HEADER_BYTES || bytes[0] != SID_REVISION) return 0;
  const size_t subAuthorities = bytes[1];
  if (subAuthorities > SID_MOST_SUB_AUTHORITIES ||
      length != SID_HEADER_BYTES + 4 * subAuthorities) {
    return 0;
  }
  uint64_t authority = 0;
  // The authority is stored highest byte first, unlike the sub-authorities below, which are
  // little-endian.
  for (size_t i = 2; i < SID_HEADER_BYTES; ++i) authority = authority << 8 | bytes[i];
  CciChar *out = units;
  *out++ = u'S';
  *out++ = u'-';
  out = putDecimal(out, bytes[0]);
  *out++ = u'-';
  // An authority beyond 32 bits is written in hex, as Windows writes it.
  if (authority >> 32 != 0) {
    *out++ = u'0';
    *out++ = u'x';
    // Writes all six bytes, leading zeros included, so the hex form has 12 digits whatever the
    // value.
    for (size_t i = 2; i < SID_HEADER_BYTES; ++i) out = putHexByte(out, bytes[i]);
  } else {
    out = putDecimal(out, authority);
  }
  for (size_t i = 0; i < subAuthorities; ++i) {
    const unsigned char *at = bytes + SID_HEADER_BYTES + 4 * i;
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an int
    // would reach the sign bit. The bytes 20 02 00 00 give 0x220, written as 544.
    uint32_t part = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                    static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    *out++ = u'-';
    out = putDecimal(out, part);
  }
  *out = 0;
  return static_cast<size_t>(out - units);
}

}  // namespace ostrel
