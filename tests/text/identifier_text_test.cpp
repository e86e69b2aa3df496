// The text forms of objectGUID and objectSid values, and the values of the wrong shape that
// have none.
#include "text/identifier_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel {
namespace {

// Attribute values are kept as std::string and passed as unsigned bytes to the formatters, which
// write into fixed buffers. guidText() and sidText() turn the outcome into an optional, so a table
// row can state either the expected text or its absence. The formatters signal refusal
// differently, false for a GUID and length 0 for a SID, and both become nullopt. Values with zero
// bytes are built with an explicit length, since a C string would end at the first one.
const unsigned char *bytesOf(const std::string &value) {
  return reinterpret_cast<const unsigned char *>(value.data());
}

std::optional<std::u16string> guidText(const std::string &value) {
  // The extra unit is for the terminator, which the string construction below relies on to find
  // the end.
  CciChar units[GUID_TEXT_UNITS + 1];
  if (!formatGuidText(bytesOf(value), value.size(), units)) return std::nullopt;
  return std::u16string(units);
}

std::optional<std::u16string> sidText(const std::string &value) {
  CciChar units[SID_TEXT_MOST_UNITS];
  size_t length = formatSidText(bytesOf(value), value.size(), units);
  if (length == 0) return std::nullopt;
  // The string is built from the length, so a missing terminator would go unnoticed without this
  // check.
  EXPECT_EQ(units[length], 0);
  return std::u16string(units, length);
}

TEST(IdentifierText, GuidReadsItsFirstThreeGroupsLittleEndian) {
  // In the first row 00 11 22 33 is reversed to 33221100, 44 55 to 5544 and 66 77 to 7766, while
  // the last eight bytes keep their order.
  struct Case {
    std::string bytes;
    std::optional<std::u16string> text;
  } cases[] = {
      {std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16),
       u"33221100-5544-7766-8899-aabbccddeeff"},
      {std::string(16, '\0'), u"00000000-0000-0000-0000-000000000000"},
      {std::string(16, '\xff'), u"ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {std::string(15, '\x01'), std::nullopt},
      {std::string(17, '\x01'), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(guidText(c.bytes), c.text) << c.bytes.size() << " bytes";
}

TEST(IdentifierText, SidWritesRevisionAuthorityAndEverySubAuthority) {
  // Revision 1, five sub-authorities, a big-endian authority of 5, then five little-endian
  // numbers: 15 00 00 00 is 21 and f5 03 00 00 is 1013. The size is 8 + 5 * 4 = 28.
  const std::string domainUser(
      "\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\xc7\xf7\xfe\xd7\x7c\x77\x55\xc8\x94\x5a"
      "\xce\x01\xf5\x03\x00\x00",
      28);
  // The size must match the count byte exactly. Sixteen sub-authorities are refused although their
  // 72 bytes do match.
  struct Case {
    const char *what;
    std::string bytes;
    std::optional<std::u16string> text;
  } cases[] = {
      {"a domain user", domainUser, u"S-1-5-21-3623811015-3361044348-30300820-1013"},
      {"Everyone", std::string("\x01\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12), u"S-1-1-0"},
      {"no sub-authority", std::string("\x01\x00\x00\x00\x00\x00\x00\x05", 8), u"S-1-5"},
      {"an authority beyond 32 bits",
       std::string("\x01\x01\x01\x02\x03\x04\x05\x06\xff\xff\xff\xff", 12),
       u"S-1-0x010203040506-4294967295"},
      {"one byte short", domainUser.substr(0, 27), std::nullopt},
      {"one byte over", domainUser + '\0', std::nullopt},
      {"revision 2", "\x02" + domainUser.substr(1), std::nullopt},
      {"sixteen sub-authorities",
       std::string("\x01\x10\x00\x00\x00\x00\x00\x05", 8) + std::string(64, '\0'), std::nullopt},
      {"shorter than its header", std::string("\x01\x00\x00", 3), std::nullopt},
  };
  for (const Case &c : cases) EXPECT_EQ(sidText(c.bytes), c.text) << c.what;
}

TEST(IdentifierText, TheLongestSidFitsItsBound) {
  // Fifteen sub-authorities of ten digits, each with a dash, take 165 units, and
  // "S-1-0xffffffffffff" takes 18: 183 in all, with one more for the terminator.
  std::string bytes("\x01\x0f\xff\xff\xff\xff\xff\xff", 8);
  bytes += std::string(60, '\xff');
  CciChar units[SID_TEXT_MOST_UNITS];
  EXPECT_EQ(formatSidText(bytesOf(bytes), bytes.size(), units), SID_TEXT_MOST_UNITS - 1);
}

}  // namespace
}  // namespace ostrel
