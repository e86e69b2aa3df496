// UTF-8 text of files and terminals to and from the host's UTF-16 wide text, through ICU.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::run {

// Throws std::invalid_argument when `text` is not UTF-8.
std::u16string fromUtf8(std::string_view text);
// Throws std::invalid_argument when `text` holds a lone surrogate, which UTF-8 cannot carry.
std::string toUtf8(std::u16string_view text);
// Appends the UTF-8 bytes of one code point (a lone surrogate is encoded as it stands: the
// callers pass only what they checked).
inline void appendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

// Appends units that are all below U+0080, one byte each.
inline void appendAscii(std::string &out, std::u16string_view ascii) {
  const std::size_t at = out.size();
  out.resize(at + ascii.size());
  char *to = out.data() + at;
  for (const char16_t unit : ascii) *to++ = static_cast<char>(unit);
}

// Whether every surrogate in `text` is half of a pair.
bool isWellFormed(std::u16string_view text);
// Whether `text` is UTF-8, strictly: no surrogate, no overlong form, nothing past U+10FFFF.
bool isUtf8(std::string_view text);

// A line for a terminal, whatever an input put into it: control characters (line breaks
// included) written as <U+0007>, and each byte that is not part of UTF-8 as <0xFF>.
std::string printableLine(std::string_view bytes);

}  // namespace ostrel::run
