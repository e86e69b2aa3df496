// Wide <-> narrow copies: the ISO 8859-1 mapping, the stop at a unit above 0xFF, the blocks,
// and widening into a buffer.
#include "text/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// Cases are named by their label in the test listing.
template <typename Case>
std::string caseLabel(const testing::TestParamInfo<Case> &param) {
  return param.param.label;
}

// A narrow copy is compared over its whole block of n + 1 bytes, terminator included.
struct NarrowCase {
  const char *label;
  std::u16string wide;
  std::string block;
};

class NarrowCopyTest : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowCopyTest, CopiesTheWholeBlock) {
  const NarrowCase &c = GetParam();
  ASSERT_EQ(c.block.size(), c.wide.size() + 1) << "the block is n + 1 bytes";
  NarrowCopy copy(toNarrowCopy(c.wide.c_str()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::string(copy.get(), c.block.size()), c.block);
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, NarrowCopyTest,
    testing::Values(
        NarrowCase{"empty", u"", std::string(1, '\0')},
        NarrowCase{"ascii", u"ou=people", std::string("ou=people\0", 10)},
        NarrowCase{"e_acute", u"\u00e9", std::string("\xe9\0", 2)},
        NarrowCase{"y_diaeresis", u"\u00ff", std::string("\xff\0", 2)},
        NarrowCase{"controls", u"\u0001\u001f\t", std::string("\x01\x1f\t\0", 4)},
        // The copy ends at the first unit above 0xFF; the block keeps its n + 1 bytes.
        NarrowCase{"stops_above_ff", u"ab\u0100c", std::string("ab\0\0\0", 5)},
        NarrowCase{"stops_at_first", u"\u0100a", std::string("\0\0\0", 3)},
        NarrowCase{"stops_at_last", u"abc\uffff", std::string("abc\0\0", 5)},
        NarrowCase{"surrogates_stop", u"x\U0001F600", std::string("x\0\0\0", 4)},
        // Texts of eight units and more go in blocks, the last overlapping the one
        // before: the stop is found in any of them.
        NarrowCase{"blocks", u"uid=p0123,ou=people", std::string("uid=p0123,ou=people\0", 20)},
        NarrowCase{"stops_in_first_block", u"ab\u0100defghijk",
                   std::string("ab\0\0\0\0\0\0\0\0\0\0", 12)},
        NarrowCase{"stops_in_overlapping_block", u"abcdefghij\u0100k",
                   std::string("abcdefghij\0\0\0", 13)},
        NarrowCase{"longest_host_text", std::u16string(255, u'x'), std::string(255, 'x') + '\0'}),
    caseLabel<NarrowCase>);

struct WideCase {
  const char *label;
  std::string narrow;
  std::u16string block;  // n + 1 code units, terminator included
};

class WideCopyTest : public testing::TestWithParam<WideCase> {};

TEST_P(WideCopyTest, CopiesTheWholeBlock) {
  const WideCase &c = GetParam();
  ASSERT_EQ(c.block.size(), c.narrow.size() + 1) << "the block is n + 1 code units";
  WideCopy copy(toWideCopy(c.narrow.c_str()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::u16string(copy.get(), c.block.size()), c.block);
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, WideCopyTest,
    testing::Values(WideCase{"empty", "", std::u16string(1, u'\0')},
                    WideCase{"ascii", "cn=John Doe", std::u16string(u"cn=John Doe\0", 12)},
                    WideCase{"e_acute", "\xe9", std::u16string(u"\u00e9\0", 2)},
                    // Nothing is decoded: UTF-8 gives one unit per byte.
                    WideCase{"utf8_bytes", "\xc3\xa9", std::u16string(u"\u00c3\u00a9\0", 3)},
                    WideCase{"controls", "\x01\x1f\n", std::u16string(u"\u0001\u001f\n\0", 4)},
                    WideCase{"high_bytes", "\x80\xff", std::u16string(u"\u0080\u00ff\0", 3)}),
    caseLabel<WideCase>);

TEST(TextConversion, EveryByteRoundTripsUnchanged) {
  std::string bytes;
  for (int b = 1; b <= 0xFF; ++b) bytes += static_cast<char>(b);
  WideCopy wide(toWideCopy(bytes.c_str()));
  ASSERT_TRUE(wide);
  for (int b = 1; b <= 0xFF; ++b) ASSERT_EQ(wide.get()[b - 1], static_cast<char16_t>(b));
  EXPECT_EQ(wide.get()[0xFF], u'\0');

  NarrowCopy narrow(toNarrowCopy(wide.get()));
  ASSERT_TRUE(narrow);
  EXPECT_EQ(std::string(narrow.get(), bytes.size() + 1), bytes + '\0');
}

// Widening into a caller's buffer goes by blocks, with a last block that overlaps the one
// before: every length, from any alignment of the bytes and of the buffer, gives each byte
// its unit, zeros and high bytes among them, the terminator, and not one unit more.
TEST(TextConversion, WideningIntoABufferMapsEveryLengthAndTouchesNothingBeyond) {
  constexpr size_t MOST = 40;
  constexpr CciChar GUARD = u'\uFFFF';
  std::string source(MOST + 8, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 37 + 0x80);
  source[3] = '\0';  // a zero byte is a byte like any other here
  for (size_t shift = 0; shift < 8; ++shift) {
    for (size_t length = 0; length <= MOST; ++length) {
      SCOPED_TRACE("length " + std::to_string(length) + ", shift " + std::to_string(shift));
      std::u16string buffer(MOST + 16, GUARD);
      widenInto(&buffer[shift], source.data() + shift, length);
      for (size_t i = 0; i < shift; ++i) ASSERT_EQ(buffer[i], GUARD);
      for (size_t i = 0; i < length; ++i) {
        ASSERT_EQ(buffer[shift + i], static_cast<unsigned char>(source[shift + i])) << i;
      }
      ASSERT_EQ(buffer[shift + length], u'\0');
      for (size_t i = shift + length + 1; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], GUARD);
    }
  }
}

}  // namespace
}  // namespace ostrel
