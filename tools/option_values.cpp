// Checks of the values of the node's enumerated options, against its public names.
#include "tools/option_values.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "plugin/ostrel_node.h"
#include "rules/option_values.h"
#include "tools/system_reason.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

void checkChoice(const Setting &setting, const NodeAttributeRow &row) {
  const AttributeChoices &known = row.choices;
  // An index below the count means a known value; any other result is refused with the list of
  // values.
  if (optionValueIndex(setting.value.c_str(), known.values, known.count) < known.count) return;
  throw ConfigError(setting.origin + ": " + setting.name + " = \"" + toUtf8(setting.value) +
                    "\" is not a value the node knows; it takes " + choicesText(known) +
                    ", or nothing for the default");
}

// A TLS file that the node could not read would fail every connection.
void checkReadableFile(const Setting &setting) {
  const std::string path = toUtf8(setting.value);
  const std::string refused = setting.origin + ": " + setting.name + " = \"" + path + "\": ";
  // With an error code, is_directory returns false for a missing path instead of throwing, so that
  // case reaches the open below and gets its message there.
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    throw ConfigError(refused + "cannot read the file: it is a folder");
  // Opening is the whole test: no byte is read and the content is not checked. Folders are refused
  // beforehand because opening one for reading can succeed on Linux.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw ConfigError(withSystemReason(refused + "cannot read the file"));
}

}  // namespace

std::string choicesText(const AttributeChoices &choices) {
  std::string text;
  for (int index = 0; index < choices.count; ++index) {
    if (*choices.values[index] == u'\0') continue;
    // The separator depends on the text so far, not on the index, so a skipped empty value in
    // first place leaves no leading comma: "", "sub", "one" gives "sub, one".
    text += (text.empty() ? "" : ", ") + toUtf8(choices.values[index]);
  }
  return text;
}

void checkOptionValue(const Setting &setting, const NodeAttributeRow &row) {
  // This comes first, so an unset file attribute is never opened as an empty path.
  if (setting.value.empty()) return;
  if (row.choices.count > 0) checkChoice(setting, row);
  // The row is matched by the text of its name; a row that is none of these three passes without a
  // file check.
  for (NodeAttribute file : {CLIENT_CERTIFICATE, CLIENT_KEY, CA_CERTIFICATES})
    if (std::u16string_view(row.name) == NODE_ATTRIBUTE_NAMES[file]) checkReadableFile(setting);
}

}  // namespace ostrel::run
