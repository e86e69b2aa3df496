// The reference of the node's attributes, written from their rows (plugin/ostrel_node.h) into
// the marked blocks of README.md and ostrel-run.1, so that no attribute goes undocumented.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugin/ostrel_node.h"

namespace ostrel::run {

// What an attribute takes and its default, as the reference says them.
std::string referenceValues(const NodeAttributeRow &row, const NodeAttributeReference &reference);
std::string referenceDefault(const NodeAttributeRow &row, const NodeAttributeReference &reference);

// One row per attribute: a Markdown table, and a manual page's tagged paragraphs.
std::string markdownReference();
std::string manualReference();

// The marks around a generated block: in Markdown an HTML comment, in a manual page a roff
// comment, each on a line of its own.
struct BlockMarks {
  std::string begin;
  std::string end;
};
BlockMarks markdownMarks();
BlockMarks manualMarks();

// `document` with what lies between the marks replaced by `block`; nothing when the document
// lacks the marks.
std::optional<std::string> withBlock(std::string_view document, const BlockMarks &marks,
                                     std::string_view block);

}  // namespace ostrel::run
