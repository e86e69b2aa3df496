// Readable text of a message tree, for failure messages: one element per line.
#include <cstdio>
#include <string>

#include "host/host.hpp"

namespace ostrel::host {

namespace {

// Walks a tree depth first and appends to one string, a parent's line before its children's, with
// two spaces of indent per level. Names and values are escaped, line breaks included, so an
// element stays on one line whatever its texts hold.
void appendQuoted(std::string &out, std::u16string_view text) {
  out += '"';
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
      out += char(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(unit));
      out += escaped;
    }
  }
  out += '"';
}

void appendType(std::string &out, std::int32_t type) {
  switch (type) {
    case ELEMENT_TYPE_NAME:
      out += "NAME";
      return;
    case ELEMENT_TYPE_VALUE:
      out += "VALUE";
      return;
    case ELEMENT_TYPE_NAME_VALUE:
      out += "NAME_VALUE";
      return;
    default:
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", unsigned(type));
      out += hex;
  }
}

void describeInto(std::string &out, const Tree &tree, int depth) {
  out.append(std::size_t(depth) * 2, ' ');
  appendQuoted(out, tree.name);
  out += ' ';
  appendType(out, tree.type);
  // An element without a value ends after its type, while an empty value still shows as = "".
  if (tree.value) {
    out += " = ";
    appendQuoted(out, *tree.value);
  }
  out += '\n';
  for (const Tree &child : tree.children) describeInto(out, child, depth + 1);
}

}  // namespace

std::string describe(const Tree &tree) {
  std::string out;
  describeInto(out, tree, 0);
  return out;
}

}  // namespace ostrel::host
