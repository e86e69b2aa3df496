// UTF-16 to UTF-8, with U+FFFD for a surrogate that has no partner.
#include "text/utf8_encoding.h"

#include <cstdint>
#include <cstdlib>

#include "text/wide_text.h"

namespace ostrel {

namespace {

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

char *toUtf8Copy(const CciChar *wide) {
  size_t n = wideLength(wide);
  // Three bytes per unit at most: a pair takes four bytes for two units.
  if (n > (SIZE_MAX - 1) / 3) return nullptr;
  // The block comes from malloc, so its owner must release it with free, as FreeDeleter does.
  char *copy = static_cast<char *>(std::malloc(3 * n + 1));
  if (copy == nullptr) return nullptr;
  utf8Into(copy, wide, n);
  return copy;
}

void utf8Into(char *utf8, const CciChar *wide, size_t length) {
  unsigned char *copy = reinterpret_cast<unsigned char *>(utf8);
  const size_t n = length;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t code = wide[i];
    // The test of i + 1 keeps the look ahead within `length`, so a high surrogate in last place
    // counts as alone.
    if (isHighSurrogate(code) && i + 1 < n && isLowSurrogate(wide[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, encoded as
      // F0 9F 98 80.
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      // Steps over the low half, which the next pass would otherwise replace as a lone surrogate.
      ++i;
    } else if (isHighSurrogate(code) || isLowSurrogate(code)) {
      // U+FFFD takes three bytes, so the replacement stays within the bound of three bytes per
      // unit.
      code = 0xFFFD;
    }
    // No surrogate value gets this far, and the size of `code` alone picks one to four bytes. For
    // 0xE9 the two-byte form is 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    if (code < 0x80) {
      copy[out++] = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
      copy[out++] = static_cast<unsigned char>(0xC0 | (code >> 6));
      copy[out++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      copy[out++] = static_cast<unsigned char>(0xE0 | (code >> 12));
      copy[out++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      copy[out++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else {
      copy[out++] = static_cast<unsigned char>(0xF0 | (code >> 18));
      copy[out++] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      copy[out++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      copy[out++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
  }
  // At most 3 * length bytes are written before this, so the terminator fits in the last byte of
  // the caller's buffer.
  copy[out] = 0;
}

}  // namespace ostrel
