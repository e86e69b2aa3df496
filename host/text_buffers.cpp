// Texts handed across the interface: bounded, terminated copies into callers' buffers.
#include "host/text_buffers.hpp"

#include <algorithm>

namespace ostrel::host {

// Copies texts unit by unit, reporting a cut through `whole` rather than as an error. A size of 7
// bytes gives 7 / 2 - 1 = 2 units, so "abc" leaves "ab", a terminator and {2, false}.
Written writeText(CciChar *buffer, int size, std::u16string_view text) noexcept {
  if (!buffer || size < int(sizeof(CciChar))) return {};
  std::size_t capacity = std::size_t(size) / sizeof(CciChar) - 1;
  std::size_t units = std::min(capacity, text.size());
  std::copy_n(text.data(), units, buffer);
  buffer[units] = 0;
  return {int(units), units == text.size()};
}

std::u16string widen(std::string_view narrow) {
  std::u16string wide(narrow.size(), u'\0');
  // By way of unsigned char, byte 0xE9 becomes unit 0x00E9; a signed char would be sign-extended
  // to 0xFFE9.
  std::transform(narrow.begin(), narrow.end(), wide.begin(),
                 [](char byte) { return char16_t(static_cast<unsigned char>(byte)); });
  return wide;
}

}  // namespace ostrel::host
