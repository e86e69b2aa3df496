// The attribute table: enumeration, exact names, the bounds of values and of reads.
#include "node/attribute_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "plugin/ostrel_node.h"
#include "tests/node/owned_context.hpp"

namespace ostrel {
namespace {

using testing_support::makeNodeContext;
using testing_support::OwnedContext;

// A caller's buffer, twice the longest value buffer, prefilled so that every byte a call
// wrote shows.
constexpr unsigned char UNTOUCHED = 0xA5;
struct CallerBuffer {
  unsigned char bytes[4096];
  CallerBuffer() { std::memset(bytes, UNTOUCHED, sizeof bytes); }
  CciChar *wide() { return reinterpret_cast<CciChar *>(bytes); }
  std::u16string text() const {
    std::u16string result;
    for (size_t i = 0; i + 1 < sizeof bytes; i += 2) {
      char16_t unit;
      std::memcpy(&unit, bytes + i, 2);
      if (unit == 0) return result;
      result += unit;
    }
    return result;
  }
  // Bytes from `offset` on that no call wrote.
  bool untouchedFrom(size_t offset) const {
    for (size_t i = offset; i < sizeof bytes; ++i) {
      if (bytes[i] != UNTOUCHED) return false;
    }
    return true;
  }
};

class AttributeTableTest : public testing::Test {
 protected:
  void SetUp() override {
    host::reset();
    context = makeNodeContext(u"OstrelNode", host::createNodeObject(u"lookup"));
    ASSERT_TRUE(context);
  }
  void TearDown() override { host::reset(); }

  // As the evaluation reads an attribute of the nine: 512 bytes.
  std::u16string read(const char16_t *name, int32_t length = 512) {
    CallerBuffer buffer;
    EXPECT_EQ(getAttribute(context.get(), name, buffer.wide(), length), 0);
    return buffer.text();
  }

  OwnedContext context;
};

const int32_t ATTRIBUTE_COUNT = NODE_ATTRIBUTE_COUNT;

TEST_F(AttributeTableTest, IndicesNameTheAttributesInOrder) {
  for (int32_t index = 0; index < ATTRIBUTE_COUNT; ++index) {
    const std::u16string expected = NODE_ATTRIBUTES[index].name;
    CallerBuffer buffer;
    ASSERT_EQ(getAttributeName(context.get(), index, buffer.wide()), 0) << index;
    EXPECT_EQ(buffer.text(), expected);
    // The name and its terminator, nothing more.
    EXPECT_TRUE(buffer.untouchedFrom((expected.size() + 1) * 2));
  }
  for (int32_t index : {ATTRIBUTE_COUNT, ATTRIBUTE_COUNT + 1, -1, INT32_MIN, INT32_MAX}) {
    CallerBuffer buffer;
    EXPECT_EQ(getAttributeName(context.get(), index, buffer.wide()), 1) << index;
    EXPECT_TRUE(buffer.untouchedFrom(0)) << index;
  }
}

TEST_F(AttributeTableTest, NeverSetReadsAsEmptyTextOverTheWholeValueBuffer) {
  CallerBuffer buffer;
  ASSERT_EQ(getAttribute(context.get(), u"Password", buffer.wide(), 512), 0);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(buffer.bytes[i], 0) << i;
  EXPECT_TRUE(buffer.untouchedFrom(256));
}

TEST_F(AttributeTableTest, NamesMatchExactlyAndAMissChangesNothing) {
  ASSERT_EQ(setAttribute(context.get(), u"Server", u"ldap.example.com"), 0);
  for (const char16_t *name : {u"server", u"SERVER", u"Server ", u" Server", u"Serve", u""}) {
    EXPECT_EQ(setAttribute(context.get(), name, u"elsewhere"), 1);
    CallerBuffer buffer;
    EXPECT_EQ(getAttribute(context.get(), name, buffer.wide(), 512), 1);
    EXPECT_TRUE(buffer.untouchedFrom(0));
  }
  EXPECT_EQ(read(u"Server"), u"ldap.example.com");
}

TEST_F(AttributeTableTest, EachAttributeKeepsItsOwnValue) {
  CallerBuffer name;
  for (int32_t index = 0; getAttributeName(context.get(), index, name.wide()) == 0; ++index) {
    std::u16string value = u"value of " + name.text();
    ASSERT_EQ(setAttribute(context.get(), name.wide(), value.c_str()), 0);
  }
  EXPECT_EQ(read(u"Server"), u"value of Server");
  EXPECT_EQ(read(u"Password"), u"value of Password");
  EXPECT_EQ(read(u"Filter"), u"value of Filter");
}

// Each text keeps what its row says: 127 characters for the nine, 1,023 for the long texts.
TEST_F(AttributeTableTest, StringValuesHoldTheirCapacity) {
  for (const NodeAttributeRow &row : NODE_ATTRIBUTES) {
    if (!holdsText(row.kind)) continue;
    const size_t capacity = static_cast<size_t>(textCapacity(row.kind));
    for (size_t length :
         {size_t{0}, size_t{1}, capacity - 1, capacity, capacity + 1, 3 * capacity}) {
      std::u16string value(length, u'v');
      if (length > 0) value[length - 1] = u'\u00e9';
      ASSERT_EQ(setAttribute(context.get(), row.name, value.c_str()), 0);
      EXPECT_EQ(read(row.name, 4096), value.substr(0, capacity))
          << testing::PrintToString(std::u16string(row.name)) << " " << length;
    }
  }
  ASSERT_EQ(setAttribute(context.get(), u"BindDN", std::u16string(600, u'v').c_str()), 0);
  EXPECT_EQ(read(u"BindDN"), std::u16string(127, u'v'));
}

TEST_F(AttributeTableTest, AShorterValueReplacesTheWholeEarlierOne) {
  ASSERT_EQ(setAttribute(context.get(), u"Password", std::u16string(127, u's').c_str()), 0);
  ASSERT_EQ(setAttribute(context.get(), u"Password", u"pw"), 0);
  CallerBuffer buffer;
  ASSERT_EQ(getAttribute(context.get(), u"Password", buffer.wide(), 512), 0);
  EXPECT_EQ(buffer.text(), u"pw");
  // Behind the terminator the buffer holds zeros, not the rest of the earlier value.
  for (size_t i = 4; i < 256; ++i) ASSERT_EQ(buffer.bytes[i], 0) << i;
}

// The string branch counts the length in bytes and copies min(length, value buffer) of them:
// a short copy is not terminated, and nothing beyond the value buffer (256 bytes for the
// nine, 2,048 for a long text) is read.
TEST_F(AttributeTableTest, StringReadsCopyMinOfLengthAndTheValueBuffer) {
  const struct {
    const char16_t *name;
    size_t valueBytes;
  } attributes[] = {{u"Server", 256}, {u"FilterTemplate", 2048}};
  for (const auto &attribute : attributes) {
    std::u16string stored = u"ldap://";
    ASSERT_EQ(setAttribute(context.get(), attribute.name, stored.c_str()), 0);
    std::vector<unsigned char> value(attribute.valueBytes);
    std::memcpy(value.data(), stored.data(), stored.size() * 2);

    for (int32_t length : {0, 1, 6, 7, 14, 16, 255, 256, 257, 512, 1000, 2047, 2048, 2049, 3000,
                           INT32_MAX, -1, INT32_MIN}) {
      CallerBuffer buffer;
      ASSERT_EQ(getAttribute(context.get(), attribute.name, buffer.wide(), length), 0) << length;
      size_t copied = length < 0 ? 0 : std::min(static_cast<size_t>(length), attribute.valueBytes);
      EXPECT_EQ(std::memcmp(buffer.bytes, value.data(), copied), 0) << length;
      EXPECT_TRUE(buffer.untouchedFrom(copied)) << length;
    }
  }
}

class IntegerAttributeTest : public AttributeTableTest {
 protected:
  void SetUp() override {
    AttributeTableTest::SetUp();
    count = insertAttributeTableEntry(context.get(), u"Count", ATTRIBUTE_TYPE_INTEGER);
    ASSERT_NE(count, nullptr);
  }
  AttributeTableEntry *count = nullptr;
};

TEST_F(IntegerAttributeTest, IsAppendedBehindTheOthersAndReadsZeroUntilSet) {
  CallerBuffer name;
  ASSERT_EQ(getAttributeName(context.get(), ATTRIBUTE_COUNT, name.wide()), 0);
  EXPECT_EQ(name.text(), u"Count");
  EXPECT_EQ(context->attributeTail, count);
  EXPECT_EQ(count->type, ATTRIBUTE_TYPE_INTEGER);
  EXPECT_EQ(read(u"Count"), u"0");
}

TEST_F(IntegerAttributeTest, TextIsReadAsTheStandardTextToLongConversionDoes) {
  struct Case {
    std::u16string text;
    int32_t stored;
  };
  const Case cases[] = {
      {u"42", 42},
      {u"-17", -17},
      {u"+5", 5},
      {u" \t\n\v\f\r12", 12},
      {u"007", 7},
      {u"12abc", 12},
      {u"3 4", 3},
      {u"", 0},
      {u"abc", 0},
      {u"-", 0},
      {u"+-1", 0},
      {u"- 1", 0},
      {u"\u00a012", 0},  // no-break space is not white space here
      {u"1\u0662", 1},   // nor is an Arabic-Indic digit a digit
      {u"\u01312", 0},   // a unit whose low byte is '1' is no '1'
      {u"2147483647", INT32_MAX},
      {u"-2147483648", INT32_MIN},
      // Outside the 32-bit range the number saturates at the nearer bound.
      {u"2147483648", INT32_MAX},
      {u"-2147483649", INT32_MIN},
      {u"99999999999999999999999", INT32_MAX},
      {u"-9999999999999999999", INT32_MIN},
      // Characters after the 19th are not read.
      {u"0000000000000000001", 1},
      {u"00000000000000000012", 1},
      {std::u16string(18, u' ') + u"7", 7},
      {std::u16string(19, u' ') + u"7", 0},
      {std::u16string(18, u' ') + u"-7", 0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(setAttribute(context.get(), u"Count", c.text.c_str()), 0);
    int32_t stored;
    std::memcpy(&stored, count->value, sizeof stored);
    EXPECT_EQ(stored, c.stored) << testing::PrintToString(c.text);
    std::string decimal = std::to_string(c.stored);
    EXPECT_EQ(read(u"Count"), std::u16string(decimal.begin(), decimal.end()));
  }
}

// The integer branch counts the length in wide characters: at most 256 of them, the text,
// then zeros up to the count; a short copy is not terminated.
TEST_F(IntegerAttributeTest, ReadsCopyMinOfLengthAnd256Characters) {
  ASSERT_EQ(setAttribute(context.get(), u"Count", u"-17"), 0);
  struct Case {
    int32_t length;
    std::u16string written;
  };
  const Case cases[] = {
      {0, u""},
      {-1, u""},
      {2, u"-1"},
      {3, u"-17"},
      {4, std::u16string(u"-17\0", 4)},
      {6, std::u16string(u"-17\0\0\0", 6)},
      {256, u"-17" + std::u16string(253, u'\0')},
      {512, u"-17" + std::u16string(253, u'\0')},
      {INT32_MAX, u"-17" + std::u16string(253, u'\0')},
  };
  for (const Case &c : cases) {
    CallerBuffer buffer;
    ASSERT_EQ(getAttribute(context.get(), u"Count", buffer.wide(), c.length), 0) << c.length;
    EXPECT_EQ(std::memcmp(buffer.bytes, c.written.data(), c.written.size() * 2), 0) << c.length;
    EXPECT_TRUE(buffer.untouchedFrom(c.written.size() * 2)) << c.length;
  }
}

TEST_F(AttributeTableTest, InsertionCutsTheNameAndRejectsAnUnknownType) {
  EXPECT_EQ(insertAttributeTableEntry(context.get(), u"Odd", 3), nullptr);
  EXPECT_EQ(insertAttributeTableEntry(context.get(), u"Odd", 0), nullptr);
  // A string holds at least one unit and no more than the longest value buffer.
  EXPECT_EQ(insertAttributeTableEntry(context.get(), u"Odd", ATTRIBUTE_TYPE_STRING, 0), nullptr);
  EXPECT_EQ(insertAttributeTableEntry(context.get(), u"Odd", ATTRIBUTE_TYPE_STRING, 1024), nullptr);
  CallerBuffer buffer;
  EXPECT_EQ(getAttributeName(context.get(), ATTRIBUTE_COUNT, buffer.wide()), 1);

  std::u16string longName(200, u'a');
  AttributeTableEntry *entry =
      insertAttributeTableEntry(context.get(), longName.c_str(), ATTRIBUTE_TYPE_STRING);
  ASSERT_NE(entry, nullptr);
  std::u16string stored = longName.substr(0, ATTRIBUTE_NAME_SIZE - 1);
  EXPECT_EQ(std::u16string(entry->name), stored);
  ASSERT_EQ(getAttributeName(context.get(), ATTRIBUTE_COUNT, buffer.wide()), 0);
  EXPECT_EQ(buffer.text(), stored);
  EXPECT_EQ(setAttribute(context.get(), stored.c_str(), u"x"), 0);
  EXPECT_EQ(setAttribute(context.get(), longName.c_str(), u"x"), 1);
}

// A change of value moves the settings generation when its attribute's role is a connection
// setting's, whatever attribute it is: a planted attribute needs nothing but its role. Every
// change is counted, and a setting that keeps its value moves nothing.
TEST_F(AttributeTableTest, AConnectionSettingsChangeMovesTheGeneration) {
  const struct {
    AttributeRole role;
    uint64_t generationMoves;
  } cases[] = {
      {AttributeRole::CONNECTION, 1},
      {AttributeRole::SEARCH, 0},
      {AttributeRole::OUTPUT, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    const std::u16string name = u"Planted" + std::u16string(1, u'0' + static_cast<int>(c.role));
    ASSERT_NE(insertAttributeTableEntry(context.get(), name.c_str(), ATTRIBUTE_TYPE_STRING,
                                        STRING_VALUE_CAPACITY, c.role),
              nullptr);
    const uint64_t generation = connectionSettingsGeneration(context.get());
    const uint64_t changes = attributeChangeCount(context.get());
    for (int twice = 0; twice < 2; ++twice) {
      ASSERT_EQ(setAttribute(context.get(), name.c_str(), u"a value"), 0);
      EXPECT_EQ(connectionSettingsGeneration(context.get()) - generation, c.generationMoves);
      EXPECT_EQ(attributeChangeCount(context.get()) - changes, 1u);
    }
  }
  // An attribute inserted without a role is a connection setting: nothing learnt under its
  // old value is used again.
  ASSERT_NE(insertAttributeTableEntry(context.get(), u"Unstated", ATTRIBUTE_TYPE_INTEGER), nullptr);
  const uint64_t generation = connectionSettingsGeneration(context.get());
  ASSERT_EQ(setAttribute(context.get(), u"Unstated", u"7"), 0);
  EXPECT_EQ(connectionSettingsGeneration(context.get()) - generation, 1u);
}

// The node's attributes carry their rows' roles.
TEST_F(AttributeTableTest, EachAttributeHasItsRowsRole) {
  const AttributeTableEntry *entry = context->attributeHead;
  for (const NodeAttributeRow &row : NODE_ATTRIBUTES) {
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->role, row.role) << testing::PrintToString(std::u16string(row.name));
    entry = entry->next;
  }
}

}  // namespace
}  // namespace ostrel
