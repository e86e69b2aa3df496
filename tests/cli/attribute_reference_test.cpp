// The attribute reference: every row describes its attribute, and the README's table and the
// manual page's section are what the rows say.
#include "tools/attribute_reference.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plugin/ostrel_node.h"
#include "tests/support/text_files.hpp"

namespace ostrel::run {
namespace {

using ostrel::testing::readFile;

const std::filesystem::path SOURCE = SOURCE_DIR;

// A planted row without a description, or a free text that does not say what it holds, is
// refused where the node's table is compiled.
constexpr NodeAttributeRow PLANTED_ROWS[] = {
    {u"Planted", AttributeKind::SECONDS, AttributeRole::SEARCH, NO_CHOICES},
    {u"PlantedText", AttributeKind::TEXT, AttributeRole::OUTPUT, NO_CHOICES},
};
constexpr NodeAttributeReference DESCRIBED[] = {{"", "0", "what it does"}, {"a DN", "empty", "x"}};
constexpr NodeAttributeReference UNDESCRIBED[] = {{"", "0", ""}, {"a DN", "empty", "x"}};
constexpr NodeAttributeReference UNTOLD_TEXT[] = {{"", "0", "what it does"}, {"", "empty", "x"}};
constexpr NodeAttributeReference NO_DEFAULT[] = {{"", "", "what it does"}, {"a DN", "empty", "x"}};
static_assert(describesEvery(PLANTED_ROWS, DESCRIBED, 2));
static_assert(!describesEvery(PLANTED_ROWS, UNDESCRIBED, 2));
static_assert(!describesEvery(PLANTED_ROWS, UNTOLD_TEXT, 2));
static_assert(!describesEvery(PLANTED_ROWS, NO_DEFAULT, 2));

TEST(AttributeReference, TheDocumentsSayWhatTheRowsSay) {
  const struct {
    const char *file;
    BlockMarks marks;
    std::string block;
  } documents[] = {
      {"README.md", markdownMarks(), markdownReference()},
      {"tools/ostrel-run.1", manualMarks(), manualReference()},
  };
  for (const auto &document : documents) {
    const std::string text = readFile(SOURCE / document.file);
    const std::optional<std::string> generated = withBlock(text, document.marks, document.block);
    ASSERT_TRUE(generated) << document.file << " has no marked attribute reference";
    EXPECT_EQ(*generated, text) << document.file
                                << ": the attribute reference is out of date; run ./run reference";
  }
}

TEST(AttributeReference, EachAttributeHasItsLine) {
  const std::string markdown = markdownReference();
  const std::string manual = manualReference();
  for (const NodeAttributeRow &row : NODE_ATTRIBUTES) {
    std::string name;
    for (const char16_t unit : std::u16string(row.name)) name += static_cast<char>(unit);
    EXPECT_NE(markdown.find("| `" + name + "` |"), std::string::npos) << name;
    EXPECT_NE(manual.find(".B " + name + "\n"), std::string::npos) << name;
  }
  // The known values and the default of an enumerated option come from its value table.
  EXPECT_NE(markdown.find("| `Scope` | sub, one, base | sub |"), std::string::npos);
  EXPECT_NE(markdown.find("| `BindMethod` | simple, EXTERNAL, GSSAPI | simple |"),
            std::string::npos);
  // The values of an integer come from its kind.
  EXPECT_NE(markdown.find("| `StartTLS` | 0 or 1 | 0 |"), std::string::npos);
}

TEST(AttributeReference, ABlockIsReplacedBetweenItsMarksAlone) {
  const BlockMarks marks{"<!-- a -->\n", "<!-- b -->\n"};
  EXPECT_EQ(withBlock("x\n<!-- a -->\nold\n<!-- b -->\ny\n", marks, "new\n"),
            "x\n<!-- a -->\nnew\n<!-- b -->\ny\n");
  EXPECT_EQ(withBlock("x\n<!-- a -->\nold\n", marks, "new\n"), std::nullopt);
  EXPECT_EQ(withBlock("x\n", marks, "new\n"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::run
