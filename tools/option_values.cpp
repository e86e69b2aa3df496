// Checks of the values of the node's enumerated options, against its public names.
#include "tools/option_values.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "plugin/ostrel_node.h"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

template <std::size_t N>
void checkValue(const NodeSettings &settings, const char16_t *attribute,
                const char16_t *const (&known)[N]) {
  const std::string name = toUtf8(attribute);
  const auto at = std::find(settings.names.begin(), settings.names.end(), name);
  if (at == settings.names.end()) return;
  const std::optional<std::u16string> &value =
      settings.values[static_cast<std::size_t>(at - settings.names.begin())];
  if (!value || std::find(std::begin(known), std::end(known), *value) != std::end(known)) return;
  std::string choices;
  for (const char16_t *choice : known) {
    if (*choice == u'\0') continue;
    choices += (choices.empty() ? "" : ", ") + toUtf8(choice);
  }
  throw ConfigError(name + " = \"" + toUtf8(*value) +
                    "\" is not a value the node knows; it takes " + choices +
                    ", or nothing for the default");
}

}  // namespace

void checkOptionValues(const NodeSettings &settings) {
  checkValue(settings, NODE_ATTRIBUTE_NAMES[SCOPE], SCOPE_VALUES);
  checkValue(settings, NODE_ATTRIBUTE_NAMES[TEXT_ENCODING], TEXT_ENCODING_VALUES);
  checkValue(settings, NODE_ATTRIBUTE_NAMES[BINARY_VALUES], BINARY_VALUES_VALUES);
}

}  // namespace ostrel::run
