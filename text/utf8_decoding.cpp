// Strict UTF-8 to UTF-16, as RFC 3629 defines the well-formed byte sequences.
#include "text/utf8_decoding.h"

#include <cstdint>

namespace ostrel {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool decodeUtf8(const char *bytes, size_t length, CciChar *units, size_t *unitCount) {
  const unsigned char *in = reinterpret_cast<const unsigned char *>(bytes);
  size_t out = 0;
  for (size_t i = 0; i < length;) {
    unsigned char lead = in[i];
    if (lead < 0x80) {
      units[out++] = lead;
      ++i;
      continue;
    }
    // The lead byte fixes the sequence's length and the range its second byte may take, which
    // rules out the overlong forms, the surrogates and everything past U+10FFFF in one test.
    size_t extra;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
      if (lead == 0xE0) secondLow = 0xA0;
      if (lead == 0xED) secondHigh = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
      if (lead == 0xF0) secondLow = 0x90;
      if (lead == 0xF4) secondHigh = 0x8F;
    } else {
      return false;
    }
    if (length - i - 1 < extra) return false;
    if (in[i + 1] < secondLow || in[i + 1] > secondHigh) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if (!isContinuation(in[i + k])) return false;
      code = (code << 6) | (in[i + k] & 0x3F);
    }
    i += extra + 1;
    if (code >= 0x10000) {
      // Four bytes become two units: still within the caller's `length` units.
      code -= 0x10000;
      units[out++] = static_cast<CciChar>(0xD800 + (code >> 10));
      units[out++] = static_cast<CciChar>(0xDC00 + (code & 0x3FF));
    } else {
      units[out++] = static_cast<CciChar>(code);
    }
  }
  *unitCount = out;
  return true;
}

}  // namespace ostrel
