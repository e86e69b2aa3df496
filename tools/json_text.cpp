// One escaper for both JSON forms, from UTF-8 or straight from the host's UTF-16 text.
#include "tools/json_text.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// Quotes, backslash and the control characters; false for what goes as it is.
bool appendEscaped(std::string &out, unsigned c) {
  static const char HEX[] = "0123456789abcdef";
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
    return true;
  }
  if (c >= 0x20) return false;
  static const char *const SHORT[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
  if (c >= 8 && c <= 13 && SHORT[c - 8]) {
    out += SHORT[c - 8];
  } else {
    out += "\\u00";
    out += HEX[c >> 4];
    out += HEX[c & 0xF];
  }
  return true;
}

}  // namespace

void appendJsonString(std::string &out, std::string_view utf8, NotUtf8 notUtf8) {
  out += '"';
  const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    // Plain ASCII goes as it is, a run at a time.
    while (i < length && bytes[i] >= 0x20 && bytes[i] < 0x80 && bytes[i] != '"' && bytes[i] != '\\')
      ++i;
    if (i > start) {
      out.append(utf8.data() + start, static_cast<std::size_t>(i - start));
      if (i == length) break;
      start = i;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out += notUtf8 == NotUtf8::Escaped ? "\\ufffd" : "\xEF\xBF\xBD";
    } else if (!appendEscaped(out, static_cast<unsigned>(c))) {
      out.append(utf8.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
}

namespace {

// The ASCII characters that go into a JSON string as they are: all but the quote, the
// backslash and the control characters.
struct PlainAscii {
  bool plain[0x80] = {};
  constexpr PlainAscii() {
    for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainAscii PLAIN_ASCII;

// One pass over the text; with `stopAtLoneSurrogate`, false at the first lone surrogate, `out`
// as it was.
bool appendUtf16(std::string &out, std::u16string_view text, bool stopAtLoneSurrogate) {
  const std::size_t before = out.size();
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    i += appendPlainAscii(out, text.substr(i),
                          [](char16_t unit) { return unit < 0x80 && PLAIN_ASCII.plain[unit]; });
    if (i == text.size()) break;
    const char16_t unit = text[i];
    if (unit < 0x80) {
      if (!appendEscaped(out, unit)) out += static_cast<char>(unit);
    } else if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      appendUtf8(out, U16_GET_SUPPLEMENTARY(unit, text[i + 1]));
      ++i;
    } else if (stopAtLoneSurrogate && U16_IS_SURROGATE(unit)) {
      out.resize(before);
      return false;
    } else {
      appendUtf8(out, unit);
    }
  }
  out += '"';
  return true;
}

}  // namespace

void appendJsonString(std::string &out, std::u16string_view text) { appendUtf16(out, text, false); }

bool appendWellFormedJsonString(std::string &out, std::u16string_view text) {
  return appendUtf16(out, text, true);
}

}  // namespace ostrel::run
