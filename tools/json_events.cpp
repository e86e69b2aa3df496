// The faults of JSON text, told in the runner's words with the line and column where the
// reader stopped.
#include "tools/json_events.hpp"

#include <algorithm>
#include <string>

#include "tools/input_error.hpp"

namespace ostrel::run::json_events {

namespace {

const char *wordsOf(rapidjson::ParseErrorCode code, char at) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return "the text holds no JSON value";
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return "more text after the end of the JSON value";
    case rapidjson::kParseErrorValueInvalid:
      return "expected a value (a string, a number, an object, an array, true, false or null)";
    case rapidjson::kParseErrorObjectMissName:
      return "expected a member name in double quotes";
    case rapidjson::kParseErrorObjectMissColon:
      return "expected ':' after a member name";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return "expected ',' or '}' after an object member";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return "expected ',' or ']' after an array item";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
      return "a \\u escape needs four hexadecimal digits";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      return "a \\u escape of a high surrogate must be followed by one of a low surrogate";
    case rapidjson::kParseErrorStringEscapeInvalid:
      // The reader tells both with one code, at the backslash or at the character.
      return at == '\\' ? "an unknown escape in a string"
                        : "a control character in a string (write it as a \\u escape)";
    case rapidjson::kParseErrorStringMissQuotationMark:
      return "a string without its closing double quote";
    case rapidjson::kParseErrorNumberTooBig:
      return "a number too large for a double";
    case rapidjson::kParseErrorNumberMissFraction:
      return "a number's '.' must be followed by digits";
    case rapidjson::kParseErrorNumberMissExponent:
      return "a number's exponent needs digits";
    default:
      return "not JSON";
  }
}

[[noreturn]] void fail(std::string_view text, std::size_t offset, const std::string &what) {
  offset = std::min(offset, text.size());
  const auto upTo = text.begin() + static_cast<long>(offset);
  const long line = 1 + static_cast<long>(std::count(text.begin(), upTo, '\n'));
  std::string where;
  if (offset == text.size()) {
    where = "at the end of the text";
  } else {
    // In bytes, as a terminal's column counts them for ASCII.
    const std::size_t lineEnd = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    const std::size_t column = lineEnd == std::string_view::npos ? offset + 1 : offset - lineEnd;
    where = "at column " + std::to_string(column);
  }
  throw InputError("malformed JSON: " + what + ", " + where, line);
}

}  // namespace

void checkLength(std::string_view text) {
  if (text.size() > MAX_JSON_BYTES)
    throw InputError("a JSON message holds at most " + std::to_string(MAX_JSON_BYTES) +
                     " bytes (2 GiB), whatever --max-message-bytes allows");
}

void throwIfFaulty(std::string_view text, std::size_t skipped, const std::string &copy,
                   const rapidjson::ParseResult &result, const char *notUtf8) {
  // The reader takes a NUL byte for the end of the text: what it read up to there is all it
  // saw, and the NUL is the fault unless an earlier one came first.
  const std::size_t nul = text.find('\0', skipped);
  const std::size_t offset = skipped + result.Offset();
  if (nul != std::string_view::npos && (!result.IsError() || offset >= nul))
    fail(text, nul, "a NUL byte, which JSON text never holds");
  if (!result.IsError()) return;
  if (result.Code() == rapidjson::kParseErrorTermination && notUtf8) {
    // Read in place, a string starts where it stood, after its opening quote; the reader
    // stopped after its closing one. Written as UTF-8, it was made otherwise by a \u escape
    // of a lone surrogate, which the reader encodes as it stands.
    const std::size_t quote = skipped + static_cast<std::size_t>(notUtf8 - copy.data()) - 1;
    const std::string_view written = text.substr(quote + 1, offset - std::min(offset, quote + 1));
    fail(text, quote,
         isUtf8(written) ? "a \\u escape of a lone surrogate, which UTF-8 cannot carry"
                         : "a string that is not UTF-8");
  }
  fail(text, offset, wordsOf(result.Code(), offset < text.size() ? text[offset] : '\0'));
}

}  // namespace ostrel::run::json_events
