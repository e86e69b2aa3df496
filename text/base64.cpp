// Base64 with the standard alphabet and "=" padding.
#include "text/base64.h"

#include <cstdint>

namespace ostrel {

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

size_t base64Length(size_t byteCount) {
  // Rounds up without adding to byteCount first, which could wrap: 4 bytes give 1 + 1 groups, so 8
  // units.
  size_t groups = byteCount / 3 + (byteCount % 3 != 0 ? 1 : 0);
  // The 1 taken off SIZE_MAX leaves room for the terminator that callers add to the result.
  return groups > (SIZE_MAX - 1) / 4 ? 0 : groups * 4;
}

void encodeBase64(const char *bytes, size_t byteCount, CciChar *units) {
  const unsigned char *in = reinterpret_cast<const unsigned char *>(bytes);
  size_t out = 0;
  size_t i = 0;
  // Three bytes make four six-bit indexes: "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and
  // gives "TWFu".
  for (; i + 3 <= byteCount; i += 3) {
    uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    units[out++] = ALPHABET[(group >> 18) & 0x3F];
    units[out++] = ALPHABET[(group >> 12) & 0x3F];
    units[out++] = ALPHABET[(group >> 6) & 0x3F];
    units[out++] = ALPHABET[group & 0x3F];
  }
  // One or two bytes may remain, with zero bits filling the group: "M" gives "TQ==", "Ma" gives
  // "TWE=".
  size_t left = byteCount - i;
  if (left > 0) {
    uint32_t group = uint32_t{in[i]} << 16;
    if (left == 2) group |= uint32_t{in[i + 1]} << 8;
    units[out++] = ALPHABET[(group >> 18) & 0x3F];
    units[out++] = ALPHABET[(group >> 12) & 0x3F];
    units[out++] = left == 2 ? ALPHABET[(group >> 6) & 0x3F] : u'=';
    units[out++] = u'=';
  }
  units[out] = 0;
}

}  // namespace ostrel
