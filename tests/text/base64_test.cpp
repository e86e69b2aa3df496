// Base64 of a value's bytes, as the test vectors of RFC 4648 and with every byte value.
#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

std::u16string encoded(const std::string &bytes) {
  std::u16string units(base64Length(bytes.size()) + 1, u'?');
  encodeBase64(bytes.data(), bytes.size(), units.data());
  EXPECT_EQ(units.back(), u'\0');
  units.pop_back();
  return units;
}

TEST(Base64, EncodesTheVectorsOfTheStandard) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"", u""},
      {"f", u"Zg=="},
      {"fo", u"Zm8="},
      {"foo", u"Zm9v"},
      {"foob", u"Zm9vYg=="},
      {"fooba", u"Zm9vYmE="},
      {"foobar", u"Zm9vYmFy"},
      {std::string("abc\0def", 7), u"YWJjAGRlZg=="},
      {"\xFF\xFE\xFD", u"//79"},
      {std::string("\0", 1), u"AA=="},
  };
  for (const Case &c : cases)
    EXPECT_EQ(encoded(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Base64, UsesTheWholeAlphabet) {
  std::string bytes;
  // 0x00, 0x10, 0x83, ... spell out the 64 six-bit groups in order.
  for (int group = 0; group < 64; group += 4) {
    unsigned value = (group << 18) | ((group + 1) << 12) | ((group + 2) << 6) | (group + 3);
    bytes += static_cast<char>(value >> 16);
    bytes += static_cast<char>(value >> 8);
    bytes += static_cast<char>(value);
  }
  EXPECT_EQ(encoded(bytes), u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_EQ(base64Length(bytes.size()), 64u);
}

}  // namespace
}  // namespace ostrel
