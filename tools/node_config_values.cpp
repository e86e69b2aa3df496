// Checks of setting values against the kinds of the node's attributes.
#include "tools/node_config_values.hpp"

#include <cstdint>
#include <limits>
#include <optional>

#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// The longest text of a 32-bit number, "-2147483648": the node reads more of an integer
// text than that, so whatever passes here it reads whole.
constexpr std::size_t LONGEST_NUMBER_TEXT = 11;
// How much of a refused value an error repeats.
constexpr std::size_t SHOWN_UNITS = 40;

struct KindRange {
  std::int64_t least;
  std::int64_t most;
};

KindRange rangeOf(AttributeKind kind) {
  return kind == AttributeKind::SWITCH ? KindRange{0, 1}
                                       : KindRange{0, std::numeric_limits<std::int32_t>::max()};
}

// An optional sign and decimal digits, as a number; nothing for any other text.
std::optional<std::int64_t> signedDecimal(const std::u16string &text) {
  if (text.empty() || text.size() > LONGEST_NUMBER_TEXT) return std::nullopt;
  std::size_t at = text[0] == u'+' || text[0] == u'-' ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < u'0' || text[at] > u'9') return std::nullopt;
    magnitude = magnitude * 10 + (text[at] - u'0');
  }
  return text[0] == u'-' ? -magnitude : magnitude;
}

bool takes(AttributeKind kind, const std::u16string &value) {
  if (value.empty()) return true;
  // A switch is off or on: any other spelling of 0 or 1 is more likely a mistake than meant.
  if (kind == AttributeKind::SWITCH) return value == u"0" || value == u"1";
  const std::optional<std::int64_t> number = signedDecimal(value);
  const KindRange range = rangeOf(kind);
  return number && *number >= range.least && *number <= range.most;
}

// The value as an error repeats it: its start, control characters shown as "?".
std::string shown(const std::u16string &value) {
  std::u16string start = value.substr(0, SHOWN_UNITS);
  for (char16_t &unit : start)
    if (unit < 0x20 || unit == 0x7F) unit = u'?';
  std::string text = isWellFormed(start) ? toUtf8(start) : "?";
  return value.size() > SHOWN_UNITS ? text + "..." : text;
}

}  // namespace

const NodeAttributeRow *attributeRow(const std::string &name) {
  for (const NodeAttributeRow &row : NODE_ATTRIBUTES)
    if (toUtf8(row.name) == name) return &row;
  return nullptr;
}

std::string whatKindTakes(AttributeKind kind) {
  const std::string most = std::to_string(rangeOf(kind).most);
  switch (kind) {
    case AttributeKind::TEXT:
    case AttributeKind::LONG_TEXT:
      return "at most " + std::to_string(textCapacity(kind)) + " characters";
    case AttributeKind::SWITCH:
      return "0 or 1";
    case AttributeKind::COUNT:
      return "a whole number from 0 (off) to " + most;
    case AttributeKind::SECONDS:
      return "whole seconds from 0 (off) to " + most;
    case AttributeKind::BYTES:
      return "a number of bytes from 0 (off) to " + most;
  }
  return {};
}

void checkSettingValue(const Setting &setting) {
  const NodeAttributeRow *row = attributeRow(setting.name);
  const AttributeKind kind = row ? row->kind : AttributeKind::TEXT;
  if (holdsText(kind)) {
    // The value is not repeated: a text may be anything, a password put in the wrong place
    // among them.
    const std::size_t capacity = static_cast<std::size_t>(textCapacity(kind));
    if (setting.value.size() > capacity)
      throw ConfigError(setting.origin + ": the value of " + setting.name + " has " +
                        std::to_string(setting.value.size()) +
                        " characters; the node keeps at most " + std::to_string(capacity));
    return;
  }
  if (!takes(kind, setting.value))
    throw ConfigError(setting.origin + ": " + setting.name + " takes " + whatKindTakes(kind) +
                      ", not \"" + shown(setting.value) + "\"");
}

}  // namespace ostrel::run
