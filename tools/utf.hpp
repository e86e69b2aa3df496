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

// Appends the units at the start of `text` that `plain` lets through (each below U+0080), one
// byte each, as they are read: one pass, where a scan and then a copy make two. Gives how many
// it took. Room is made a block at a time, so that what is made and given back stays small
// however often a long text stops.
template <typename Plain>
inline std::size_t appendPlainAscii(std::string &out, std::u16string_view text, Plain plain) {
  constexpr std::size_t BLOCK = 32;
  std::size_t taken = 0;
  while (taken < text.size()) {
    const std::size_t at = out.size();
    const std::size_t room = text.size() - taken < BLOCK ? text.size() - taken : BLOCK;
    out.resize(at + room);
    char *to = out.data() + at;
    const char16_t *from = text.data() + taken;
    std::size_t i = 0;
    while (i < room && plain(from[i])) {
      to[i] = static_cast<char>(from[i]);
      ++i;
    }
    taken += i;
    if (i < room) {
      out.resize(at + i);
      break;
    }
  }
  return taken;
}

// Whether every surrogate in `text` is half of a pair.
bool isWellFormed(std::u16string_view text);
// Whether `text` is UTF-8, strictly: no surrogate, no overlong form, nothing past U+10FFFF.
bool isUtf8(std::string_view text);

// A line for a terminal, whatever an input put into it: control characters (line breaks
// included) written as <U+0007>, and each byte that is not part of UTF-8 as <0xFF>.
std::string printableLine(std::string_view bytes);

}  // namespace ostrel::run
