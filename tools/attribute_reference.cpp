// The attribute reference in Markdown and roff, from the node's table.
#include "tools/attribute_reference.hpp"

#include <cctype>

#include "tools/option_values.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

const char *const GENERATED = "generated from plugin/ostrel_node.h by ./run reference";

std::string kindValues(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::SWITCH:
      return "0 or 1";
    case AttributeKind::COUNT:
      return "a number";
    case AttributeKind::SECONDS:
      return "seconds";
    case AttributeKind::BYTES:
      return "bytes";
    case AttributeKind::TEXT:
    case AttributeKind::LONG_TEXT:
      break;
  }
  return "text";
}

// Roff reads a backslash as an escape and a line that starts with a full stop or an
// apostrophe as a request; a hyphen is a minus sign where it could break a word.
std::string roff(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  if (!escaped.empty() && (escaped.front() == '.' || escaped.front() == '\''))
    escaped.insert(0, "\\&");
  return escaped;
}

}  // namespace

std::string referenceValues(const NodeAttributeRow &row, const NodeAttributeReference &reference) {
  if (row.choices.count > 0) return choicesText(row.choices);
  if (*reference.values != '\0') return reference.values;
  std::string values = kindValues(row.kind);
  if (holdsText(row.kind))
    values += ", at most " + std::to_string(textCapacity(row.kind)) + " characters";
  return values;
}

std::string referenceDefault(const NodeAttributeRow &row, const NodeAttributeReference &reference) {
  if (*reference.defaultText != '\0') return reference.defaultText;
  return row.choices.count > 1 ? toUtf8(row.choices.values[1]) : "empty";
}

std::string markdownReference() {
  std::string text = "| Attribute | Values | Default | What it does |\n|---|---|---|---|\n";
  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    const NodeAttributeRow &row = NODE_ATTRIBUTES[index];
    const NodeAttributeReference &reference = NODE_ATTRIBUTE_REFERENCE[index];
    text += "| `" + toUtf8(row.name) + "` | " + referenceValues(row, reference) + " | " +
            referenceDefault(row, reference) + " | " + reference.description + " |\n";
  }
  return text;
}

std::string manualReference() {
  std::string text;
  for (int index = 0; index < NODE_ATTRIBUTE_COUNT; ++index) {
    const NodeAttributeRow &row = NODE_ATTRIBUTES[index];
    const NodeAttributeReference &reference = NODE_ATTRIBUTE_REFERENCE[index];
    std::string description = reference.description;
    description.front() =
        static_cast<char>(std::toupper(static_cast<unsigned char>(description.front())));
    text += ".TP\n.B " + toUtf8(row.name) + "\n" + roff(description) + ".\nTakes " +
            roff(referenceValues(row, reference)) + "; default " +
            roff(referenceDefault(row, reference)) + ".\n";
  }
  return text;
}

BlockMarks markdownMarks() {
  return {std::string("<!-- BEGIN ATTRIBUTE REFERENCE: ") + GENERATED + " -->\n",
          "<!-- END ATTRIBUTE REFERENCE -->\n"};
}

BlockMarks manualMarks() {
  return {std::string(".\\\" BEGIN ATTRIBUTE REFERENCE: ") + GENERATED + "\n",
          ".\\\" END ATTRIBUTE REFERENCE\n"};
}

std::optional<std::string> withBlock(std::string_view document, const BlockMarks &marks,
                                     std::string_view block) {
  const std::size_t begin = document.find(marks.begin);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t inside = begin + marks.begin.size();
  const std::size_t end = document.find(marks.end, inside);
  if (end == std::string_view::npos) return std::nullopt;
  std::string replaced(document.substr(0, inside));
  replaced += block;
  replaced += document.substr(end);
  return replaced;
}

}  // namespace ostrel::run
