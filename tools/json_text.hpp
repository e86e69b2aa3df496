// JSON string literals, as both JSON forms of a message write them: quotes, backslash and
// control characters escaped (\b \t \n \f \r, else \u00XX), everything else as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::run {

// What a byte that is not part of UTF-8 becomes: the escape \ufffd, or U+FFFD itself.
enum class NotUtf8 { Escaped, Replaced };

void appendJsonString(std::string &out, std::string_view utf8, NotUtf8 notUtf8);
// Text with every surrogate paired (isWellFormed), as UTF-8.
void appendJsonString(std::string &out, std::u16string_view text);
// The same in one pass, for text not yet checked: false when it holds a lone surrogate, and
// then `out` is as it was.
bool appendWellFormedJsonString(std::string &out, std::u16string_view text);

}  // namespace ostrel::run
