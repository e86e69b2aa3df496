// UTF-8 text of files and terminals to and from the host's UTF-16 wide text, through ICU.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::run {

// Throws std::invalid_argument when `text` is not UTF-8.
std::u16string fromUtf8(std::string_view text);
// Throws std::invalid_argument when `text` holds a lone surrogate, which UTF-8 cannot carry.
std::string toUtf8(std::u16string_view text);
// Whether every surrogate in `text` is half of a pair.
bool isWellFormed(std::u16string_view text);

// A line for a terminal, whatever an input put into it: control characters (line breaks
// included) written as <U+0007>, and each byte that is not part of UTF-8 as <0xFF>.
std::string printableLine(std::string_view bytes);

}  // namespace ostrel::run
