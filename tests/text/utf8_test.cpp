// UTF-8 both ways: strict decoding into UTF-16, and encoding with U+FFFD for a lone surrogate.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "text/free_deleter.h"
#include "text/utf8_decoding.h"
#include "text/utf8_encoding.h"

namespace ostrel {
namespace {

// The units that decodeUtf8 gives, or nothing when it refuses the bytes.
std::optional<std::u16string> decoded(const std::string &bytes) {
  // Units that decodeUtf8 counts but leaves unwritten would still hold 0xFFFF and show up in the
  // comparison. The one unit beyond the bytes keeps the buffer non-empty even for an empty input.
  std::u16string units(bytes.size() + 1, u'\xFFFF');
  size_t count = 0;
  if (!decodeUtf8(bytes.data(), bytes.size(), units.data(), &count)) return std::nullopt;
  // Holds the decoder to its promise that a text takes no more units than bytes: four bytes become
  // two units at most. EXPECT rather than ASSERT, since gtest's ASSERT macros return void and this
  // function gives a value.
  EXPECT_LE(count, bytes.size());
  return units.substr(0, count);
}

// The refused rows stop at different checks of the decoder. C0 and FF are no lead bytes it
// accepts, 80 after E0 lies below the second byte's lower bound A0, A0 after ED lies above 9F, and
// 90 after F4 above 8F. In "Jos\xE9" the E9 announces two more bytes where none are left.
TEST(Utf8Decoding, DecodesWellFormedTextAndRefusesEveryOtherByteSequence) {
  struct Case {
    const char *what;
    std::string bytes;
    // An empty optional means the bytes must be refused. That differs from an empty text, which
    // decodes successfully to zero units.
    std::optional<std::u16string> units;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII", "Ann Smith", u"Ann Smith"},
      {"two bytes", "Jos\xC3\xA9 M\xC3\xBCller", u"Jos\u00E9 M\u00FCller"},
      {"three bytes", "\xE5\xB1\xB1\xE7\x94\xB0", u"\u5C71\u7530"},
      {"four bytes as a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"the last character", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"a zero byte is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"a lone continuation byte", "a\x80", std::nullopt},
      {"a lead byte at the end", "a\xC3", std::nullopt},
      {"a sequence cut short", "\xE5\xB1", std::nullopt},
      {"a lead byte without its continuation", "\xC3(", std::nullopt},
      {"an overlong slash", "\xC0\xAF", std::nullopt},
      {"an overlong three-byte form", "\xE0\x80\xAF", std::nullopt},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", std::nullopt},
      {"an encoded surrogate", "\xED\xA0\x80", std::nullopt},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"a byte that never occurs", "\xFF", std::nullopt},
      {"ISO 8859-1 text", "Jos\xE9", std::nullopt},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each failing row by its label.
  for (const Case &c : cases) EXPECT_EQ(decoded(c.bytes), c.units) << c.what;
}

TEST(Utf8Encoding, EncodesEveryCharacterAndReplacesALoneSurrogate) {
  struct Case {
    const char *what;
    std::u16string wide;
    std::string bytes;
    bool roundTrips;  // whether the bytes decode to the same units again
  } cases[] = {
      {"empty", u"", "", true},
      {"ASCII", u"(cn=Ann)", "(cn=Ann)", true},
      {"two bytes", u"Jos\u00E9", "Jos\xC3\xA9", true},
      {"three bytes", u"\u5C71\u7530", "\xE5\xB1\xB1\xE7\x94\xB0", true},
      {"a surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},
      {"a high surrogate alone",
       u"a\xD83D"
       u"b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"a low surrogate alone", u"\xDE00", "\xEF\xBF\xBD", false},
      {"a high surrogate at the end", u"a\xD83D", "a\xEF\xBF\xBD", false},
  };
  for (const Case &c : cases) {
    // The owner frees the block on each pass, also when the ASSERT below leaves the test early.
    std::unique_ptr<char, FreeDeleter> copy(toUtf8Copy(c.wide.c_str()));
    // This must stop the test, because building a std::string from a null pointer is undefined.
    ASSERT_TRUE(copy) << c.what;
    EXPECT_EQ(std::string(copy.get()), c.bytes) << c.what;
    // Replacement loses the original unit: a lone 0xD83D is written as EF BF BD, which decodes to
    // 0xFFFD, so those rows cannot be compared with their input.
    if (c.roundTrips) {
      EXPECT_EQ(decoded(c.bytes), c.wide) << c.what;
    }
  }
}

}  // namespace
}  // namespace ostrel
