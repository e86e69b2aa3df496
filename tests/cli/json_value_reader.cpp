// The exact JSON form read as the runner once read it, through the JSON library's value: the
// reference that the reader of the parser's events is held to.
#include "tests/cli/json_value_reader.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "tools/input_error.hpp"
#include "tools/message_limits.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

using json = nlohmann::ordered_json;

// Where in the document a fault lies, as a chain of stack frames: the text
// "message.children[3].value" is made only for an error, so a deep message costs no path
// string per level.
struct Where {
  const Where *parent = nullptr;
  const char *member = nullptr;  // "children", "name", ...; null for the message itself
  std::size_t index = 0;         // the place in "children"
  bool indexed = false;

  std::string text() const {
    std::string path = parent ? parent->text() : "message";
    if (member) path += std::string(".") + member;
    if (indexed) path += "[" + std::to_string(index) + "]";
    return path;
  }
  Where child(std::size_t at) const { return Where{this, "children", at, true}; }
  Where field(const char *name) const { return Where{this, name, 0, false}; }
};

[[noreturn]] void fail(const Where &where, const std::string &what) {
  throw InputError(where.text() + ": " + what);
}

std::u16string textOfJson(const json &text, const Where &where) {
  if (text.is_string()) {
    // The parser has checked the UTF-8 already.
    return fromUtf8(text.get_ref<const std::string &>());
  }
  if (text.is_array()) {
    std::u16string units;
    for (const json &unit : text) {
      if (!unit.is_number_unsigned() || unit.get<std::uint64_t>() > 0xFFFF)
        fail(where, "a text given as an array holds UTF-16 code units, 0 to 65535");
      units += static_cast<char16_t>(unit.get<std::uint64_t>());
    }
    return units;
  }
  fail(where, "expected a string, or an array of UTF-16 code units");
}

std::int32_t typeOfJson(const json &type, const Where &where) {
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
  fail(where, "type must be \"name\", \"value\", \"name-value\" or a 32-bit number");
}

// Recursion is bounded: the parse refused documents nested deeper than the message limit.
host::Tree elementOfJson(const json &element, const Where &where) {
  if (!element.is_object()) fail(where, "an element is a JSON object");
  for (const auto &[key, ignored] : element.items()) {
    if (key != "name" && key != "type" && key != "value" && key != "children")
      fail(where, "unknown member \"" + key + "\" (an element has name, type, value and children)");
  }
  if (!element.contains("name") || !element.contains("type"))
    fail(where, "an element needs a name and a type");
  host::Tree tree;
  tree.name = textOfJson(element.at("name"), where.field("name"));
  tree.type = typeOfJson(element.at("type"), where.field("type"));
  if (element.contains("value") && !element.at("value").is_null())
    tree.value = textOfJson(element.at("value"), where.field("value"));
  if (element.contains("children")) {
    const json &children = element.at("children");
    if (!children.is_array()) fail(where.field("children"), "expected an array");
    tree.children.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
      tree.children.push_back(elementOfJson(children[i], where.child(i)));
  }
  return tree;
}

// An element is an object in the "children" array of its parent: two JSON levels each.
constexpr std::size_t MAX_JSON_DEPTH = 2 * MAX_MESSAGE_DEPTH;

struct TooDeep {};
struct TooMany {};

// The library's own tree builder, which keeps no stack of its own per level beyond a
// pointer, with a count of the levels open. (Its builder with a callback would do, but
// looks over the whole parent at the end of every object: quadratic in a wide message.)
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Builder = nlohmann::detail::json_sax_dom_parser<json>;
  DepthLimitedBuilder(json &result, std::size_t maxElements)
      : Builder(result, true), maxElements_(maxElements) {}

  // Every element is an object: counting the objects bounds the tree before it is built.
  bool start_object(std::size_t elements) {
    if (++objects_ > maxElements_) throw TooMany{};
    return enter() && Builder::start_object(elements);
  }
  bool start_array(std::size_t elements) { return enter() && Builder::start_array(elements); }
  bool end_object() { return leave() && Builder::end_object(); }
  bool end_array() { return leave() && Builder::end_array(); }

 private:
  bool enter() {
    if (++depth_ > MAX_JSON_DEPTH) throw TooDeep{};
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  std::size_t objects_ = 0;
  std::size_t maxElements_;
};

// The library's text without its "[json.exception.parse_error.101] " tag: the reader wants
// the words.
std::string words(const json::exception &error) {
  std::string message = error.what();
  if (const std::size_t tag = message.find("] "); tag != std::string::npos)
    message.erase(0, tag + 2);
  return message;
}

}  // namespace

host::Tree readJsonMessageByValue(std::string_view text, std::size_t maxElements) {
  json document;
  try {
    DepthLimitedBuilder builder(document, maxElements);
    json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const TooMany &) {
    throw InputError(elementLimitText(maxElements));
  } catch (const TooDeep &) {
    throw InputError("elements nested more than " + std::to_string(MAX_MESSAGE_DEPTH) +
                     " deep; a message holds fewer levels");
  } catch (const json::parse_error &error) {
    const std::size_t upTo = std::min<std::size_t>(error.byte, text.size());
    const long line = 1 + static_cast<long>(std::count(
                              text.begin(), text.begin() + static_cast<long>(upTo), '\n'));
    throw InputError("malformed JSON: " + words(error), line);
  } catch (const json::exception &error) {
    // A number beyond a double (1e400), say: the parser names no place for it.
    throw InputError("malformed JSON: " + words(error));
  }
  return elementOfJson(document, Where{});
}

}  // namespace ostrel::run
