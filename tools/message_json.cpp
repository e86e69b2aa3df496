// The exact JSON form of a message, read and written with nlohmann::ordered_json.
#include "tools/message_json.hpp"

#include <algorithm>
#include <limits>

#include "tools/input_error.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

using json = nlohmann::ordered_json;

const char *typeName(std::int32_t type) {
  switch (type) {
    case ELEMENT_TYPE_NAME:
      return "name";
    case ELEMENT_TYPE_VALUE:
      return "value";
    case host::ELEMENT_TYPE_NAME_VALUE:
      return "name-value";
    default:
      return nullptr;
  }
}

json jsonOfText(const std::u16string &text) {
  if (isWellFormed(text)) return toUtf8(text);
  json units = json::array();
  for (const char16_t unit : text) units.push_back(static_cast<unsigned>(unit));
  return units;
}

std::u16string textOfJson(const json &text, const std::string &where) {
  if (text.is_string()) {
    // The parser has checked the UTF-8 already.
    return fromUtf8(text.get_ref<const std::string &>());
  }
  if (text.is_array()) {
    std::u16string units;
    for (const json &unit : text) {
      if (!unit.is_number_unsigned() || unit.get<std::uint64_t>() > 0xFFFF)
        throw InputError(where + ": a text given as an array holds UTF-16 code units, 0 to 65535");
      units += static_cast<char16_t>(unit.get<std::uint64_t>());
    }
    return units;
  }
  throw InputError(where + ": expected a string, or an array of UTF-16 code units");
}

std::int32_t typeOfJson(const json &type, const std::string &where) {
  if (type.is_string()) {
    const std::string &name = type.get_ref<const std::string &>();
    if (name == "name") return ELEMENT_TYPE_NAME;
    if (name == "value") return ELEMENT_TYPE_VALUE;
    if (name == "name-value") return host::ELEMENT_TYPE_NAME_VALUE;
  } else if (type.is_number_integer()) {
    const std::int64_t number = type.get<std::int64_t>();
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max())
      return static_cast<std::int32_t>(number);
  }
  throw InputError(where + ": type must be \"name\", \"value\", \"name-value\" or a 32-bit number");
}

host::Tree elementOfJson(const json &element, const std::string &where) {
  if (!element.is_object()) throw InputError(where + ": an element is a JSON object");
  for (const auto &[key, ignored] : element.items()) {
    if (key != "name" && key != "type" && key != "value" && key != "children")
      throw InputError(where + ": unknown member \"" + key +
                       "\" (an element has name, type, value and children)");
  }
  if (!element.contains("name") || !element.contains("type"))
    throw InputError(where + ": an element needs a name and a type");
  host::Tree tree;
  tree.name = textOfJson(element.at("name"), where + ".name");
  tree.type = typeOfJson(element.at("type"), where + ".type");
  if (element.contains("value") && !element.at("value").is_null())
    tree.value = textOfJson(element.at("value"), where + ".value");
  if (element.contains("children")) {
    const json &children = element.at("children");
    if (!children.is_array()) throw InputError(where + ".children: expected an array");
    for (std::size_t i = 0; i < children.size(); ++i)
      tree.children.push_back(
          elementOfJson(children[i], where + ".children[" + std::to_string(i) + "]"));
  }
  return tree;
}

}  // namespace

host::Tree messageOfJson(const json &element) { return elementOfJson(element, "message"); }

host::Tree readJsonMessage(std::string_view text) {
  json document;
  try {
    document = json::parse(text.begin(), text.end());
  } catch (const json::parse_error &error) {
    std::string message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag: the reader wants the words.
    if (const std::size_t tag = message.find("] "); tag != std::string::npos)
      message.erase(0, tag + 2);
    const std::size_t upTo = std::min<std::size_t>(error.byte, text.size());
    const long line = 1 + static_cast<long>(std::count(
                              text.begin(), text.begin() + static_cast<long>(upTo), '\n'));
    throw InputError("malformed JSON: " + message, line);
  }
  return messageOfJson(document);
}

json jsonOfMessage(const host::Tree &tree) {
  json element = json::object();
  element["name"] = jsonOfText(tree.name);
  if (const char *name = typeName(tree.type)) {
    element["type"] = name;
  } else {
    element["type"] = tree.type;
  }
  element["value"] = tree.value ? jsonOfText(*tree.value) : json(nullptr);
  json children = json::array();
  for (const host::Tree &child : tree.children) children.push_back(jsonOfMessage(child));
  element["children"] = std::move(children);
  return element;
}

}  // namespace ostrel::run
