// Checks of the values of the node's enumerated options, against its public names.
#include "tools/option_values.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "plugin/ostrel_node.h"
#include "rules/option_values.h"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// Looks up the settings that have a fixed set of values or name a TLS file, and throws ConfigError
// at the first one that fails. checkOptionValues drives both helpers with attribute names from the
// node's own table. The enumerated values are judged first, so no file is opened while one of them
// is wrong.
template <std::size_t N>
void checkValue(const host::NodeSettings &settings, const char16_t *attribute,
                const char16_t *const (&known)[N]) {
  const std::u16string *value = settings.find(attribute);
  // An index below N means that the table holds the value; an unset attribute passes without a
  // lookup.
  if (value == nullptr || optionValueIndex(value->c_str(), known, static_cast<int>(N)) < int{N})
    return;
  const std::string name = toUtf8(attribute);
  std::string choices;
  for (const char16_t *choice : known) {
    // An empty entry would show as a gap in the list; the message ends with "or nothing" instead.
    if (*choice == u'\0') continue;
    choices += (choices.empty() ? "" : ", ") + toUtf8(choice);
  }
  throw ConfigError(name + " = \"" + toUtf8(*value) +
                    "\" is not a value the node knows; it takes " + choices +
                    ", or nothing for the default");
}

// A TLS file that the node could not read would fail every connection.
void checkReadableFile(const host::NodeSettings &settings, const char16_t *attribute) {
  const std::u16string *value = settings.find(attribute);
  if (value == nullptr || value->empty()) return;
  const std::string path = toUtf8(*value);
  std::error_code error;
  std::ifstream file(path, std::ios::binary);
  // A directory can open as a stream on Linux, so the type is checked too; with an error_code the
  // check returns false rather than throwing.
  if (!file || !std::filesystem::is_regular_file(path, error))
    throw ConfigError(toUtf8(attribute) + " = \"" + path + "\": cannot read the file");
}

}  // namespace

void checkOptionValues(const host::NodeSettings &settings) {
  checkValue(settings, NODE_ATTRIBUTE_NAMES[SCOPE], SCOPE_VALUES);
  checkValue(settings, NODE_ATTRIBUTE_NAMES[TEXT_ENCODING], TEXT_ENCODING_VALUES);
  checkValue(settings, NODE_ATTRIBUTE_NAMES[BINARY_VALUES], BINARY_VALUES_VALUES);
  checkValue(settings, NODE_ATTRIBUTE_NAMES[BIND_METHOD], BIND_METHOD_VALUES);
  for (NodeAttribute file : {CLIENT_CERTIFICATE, CLIENT_KEY, CA_CERTIFICATES})
    checkReadableFile(settings, NODE_ATTRIBUTE_NAMES[file]);
}

}  // namespace ostrel::run
