// UTF-8 and UTF-16 conversions, strict both ways: nothing is replaced silently.
#include "tools/utf.hpp"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ostrel::run {

namespace {

// ICU takes lengths as int32_t and reads -1 as "up to the NUL", so a larger size is refused before
// the cast: 4294967295 would become -1.
int32_t checkedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT32_MAX)) throw std::invalid_argument("text too long");
  return static_cast<int32_t>(size);
}

}  // namespace

std::u16string fromUtf8(std::string_view text) {
  // Names and most texts of a message are ASCII, which is the same unit for unit: ICU's two
  // passes cost more than the message's other reading.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::u16string(text.begin(), text.end());
  const int32_t sourceLength = checkedLength(text.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &length, text.data(), sourceLength, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    throw std::invalid_argument("not UTF-8 text");
  std::u16string wide(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), length, &length, text.data(), sourceLength, &status);
  // A result that exactly fills the buffer is reported as "not terminated", which is fine.
  if (U_FAILURE(status)) throw std::invalid_argument("not UTF-8 text");
  return wide;
}

std::string toUtf8(std::u16string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; })) {
    std::string narrow;
    appendAscii(narrow, text);
    return narrow;
  }
  const int32_t sourceLength = checkedLength(text.size());
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, text.data(), sourceLength, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
    throw std::invalid_argument("text holds a lone surrogate");
  std::string narrow(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(narrow.data(), length, &length, text.data(), sourceLength, &status);
  if (U_FAILURE(status)) throw std::invalid_argument("text holds a lone surrogate");
  return narrow;
}

bool isWellFormed(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A pair is stepped over whole, so a trail unit met on its own, or a lead at the end, fails
    // the next test.
    if (U16_IS_LEAD(text[i]) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;
    } else if (U16_IS_SURROGATE(text[i])) {
      return false;
    }
  }
  return true;
}

bool isUtf8(std::string_view text) {
  // ICU counts in 32 bits, as the JSON reader does (MAX_JSON_BYTES).
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    // Most text is ASCII: eight bytes at a time while none has its top bit.
    if (length - i >= 8) {
      std::uint64_t eight = 0;
      std::memcpy(&eight, bytes + i, 8);
      if ((eight & 0x8080808080808080U) == 0) {
        i += 8;
        continue;
      }
    }
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string printableLine(std::string_view bytes) {
  std::string line;
  line.reserve(bytes.size());
  const auto *units = reinterpret_cast<const uint8_t *>(bytes.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  char escape[16];
  for (int32_t i = 0; i < length;) {
    // Printable ASCII, most of any line, goes in runs.
    int32_t run = i;
    while (run < length && units[run] >= 0x20 && units[run] < 0x7F) ++run;
    if (run > i) {
      line.append(bytes.data() + i, static_cast<std::size_t>(run - i));
      i = run;
      // U8_NEXT reads a byte without checking for the end first.
      if (i == length) break;
    }
    const int32_t start = i;
    UChar32 c = 0;
    // For a broken sequence c is negative and i may have moved several bytes: E2 82 41 stops at
    // 41, and restarting at start + 1 gives <0xE2><0x82>A.
    U8_NEXT(units, i, length, c);
    if (c < 0) {
      // One byte at a time, so that the valid text after a bad byte shows as it is.
      i = start + 1;
      std::snprintf(escape, sizeof escape, "<0x%02X>", units[start]);
      line += escape;
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(c));
      line += escape;
    } else {
      line.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return line;
}

}  // namespace ostrel::run
