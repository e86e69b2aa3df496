// The exact JSON form of a message: read from RapidJSON's events, written as nlohmann's
// ordered_json would write it.
#include "tools/message_json.hpp"

#include <limits>

#include "host/message_view.hpp"
#include "tools/input_error.hpp"
#include "tools/json_events.hpp"
#include "tools/json_text.hpp"
#include "tools/message_limits.hpp"
#include "tools/name_memo.hpp"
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

// An element is an object in the "children" array of its parent: two JSON levels each.
constexpr std::size_t MAX_JSON_DEPTH = 2 * MAX_MESSAGE_DEPTH;

struct TooDeep {};
struct TooMany {};

const char *const NOT_AN_ELEMENT = "an element is a JSON object";
const char *const NOT_A_TEXT = "expected a string, or an array of UTF-16 code units";
const char *const NOT_A_UNIT = "a text given as an array holds UTF-16 code units, 0 to 65535";
const char *const NOT_A_TYPE =
    "type must be \"name\", \"value\", \"name-value\" or a 32-bit number";

// Builds the tree from the parser's events, with no JSON value in between. The faults of the
// exact form are told as a reader of the whole value tells them: the document is parsed to
// its end first (a syntax error wins), and of the faults of the form the first in document
// order of the elements, each element's own (an unknown member, then a missing name or type,
// then the name, the type, the value and the children, each as its last occurrence gives it)
// before those of its children.
class ElementBuilder {
 public:
  explicit ElementBuilder(std::size_t maxElements) : maxElements_(maxElements) {
    frames_.reserve(16);
  }

  // The message, or its first fault.
  host::Tree result() {
    if (fault_) throw InputError(*fault_);
    return std::move(root_);
  }

  // The parser's events. A number written with a minus sign is an integer, one without it
  // unsigned, while it fits 64 bits; any other is a double.
  bool Null() { return scalar(Scalar::Null); }
  bool Bool(bool) { return scalar(Scalar::Other); }
  bool Int(int number) { return Int64(number); }
  bool Int64(std::int64_t number) {
    number_ = number;
    return scalar(Scalar::Integer);
  }
  bool Uint(unsigned number) { return Uint64(number); }
  bool Uint64(std::uint64_t number) {
    unsigned_ = number;
    // As the value reads it as a signed number: past the largest, it wraps.
    number_ = static_cast<std::int64_t>(number);
    return scalar(Scalar::Unsigned);
  }
  bool Double(double) { return scalar(Scalar::Other); }
  bool RawNumber(const char *, rapidjson::SizeType, bool) { return scalar(Scalar::Other); }
  bool String(const char *text, rapidjson::SizeType length, bool) {
    text_ = std::string_view(text, length);
    return scalar(Scalar::String);
  }

  bool StartObject() {
    // Every element is an object: counting the objects bounds the tree before it is built.
    if (++objects_ > maxElements_) throw TooMany{};
    enter();
    if (expectsElement()) {
      Frame element;
      element.kind = Frame::Element;
      element.index = frames_.empty() ? 0 : frames_.back().index;
      frames_.push_back(std::move(element));
    } else {
      container();
    }
    return true;
  }
  bool Key(const char *text, rapidjson::SizeType length, bool) {
    Frame &top = frames_.back();
    if (top.kind != Frame::Element) return true;
    const std::string_view name(text, length);
    top.member = memberOf(name);
    if (top.member == Member::Unknown && !top.unknown) top.unknown = std::string(name);
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    if (frames_.back().kind != Frame::Element) {
      frames_.pop_back();
      advance();
      return true;
    }
    finishElement();
    return true;
  }
  bool StartArray() {
    enter();
    if (expectsElement()) {
      fail(NOT_AN_ELEMENT);
      frames_.push_back(frameOf(Frame::Skip));
      return true;
    }
    Frame *element =
        frames_.empty() || frames_.back().kind != Frame::Element ? nullptr : &frames_.back();
    if (element && element->member == Member::Children) {
      element->tree.children.clear();
      element->childFault.reset();
      element->fieldFault[CHILDREN_FAULT] = nullptr;
      frames_.push_back(frameOf(Frame::Children));
    } else if (element && (element->member == Member::Name || element->member == Member::Value)) {
      Frame units = frameOf(Frame::Units);
      units.member = element->member;
      frames_.push_back(std::move(units));
    } else {
      container();
    }
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (done.kind == Frame::Units) {
      Frame &element = frames_.back();
      if (done.unitFault) {
        fieldFault(element, done.member, NOT_A_UNIT, nullptr, nullptr);
      } else {
        setText(element, done.member, std::move(done.units));
      }
    }
    advance();
    return true;
  }

 private:
  enum class Member { Name, Type, Value, Children, Unknown, None };
  enum class Scalar { Null, String, Integer, Unsigned, Other };
  static constexpr int NAME_FAULT = 0, TYPE_FAULT = 1, VALUE_FAULT = 2, CHILDREN_FAULT = 3;

  struct Frame {
    enum Kind { Element, Children, Units, Skip } kind = Skip;
    // Element: what it has so far, its member being read, and its faults.
    host::Tree tree;
    Member member = Member::None;
    std::optional<std::string> unknown;
    bool named = false, typed = false;
    const char *fieldFault[4] = {};
    std::optional<std::string> childFault;  // the first of its children, whole
    // Element: its place among its parent's children; Children: the place of the next one.
    std::size_t index = 0;
    // Units: the text given as an array, and whether a member was no unit.
    std::u16string units;
    bool unitFault = false;
  };

  static Frame frameOf(Frame::Kind kind) {
    Frame frame;
    frame.kind = kind;
    return frame;
  }

  static Member memberOf(std::string_view name) {
    if (name == "name") return Member::Name;
    if (name == "type") return Member::Type;
    if (name == "value") return Member::Value;
    if (name == "children") return Member::Children;
    return Member::Unknown;
  }

  void enter() {
    if (++depth_ > MAX_JSON_DEPTH) throw TooDeep{};
  }

  // The root, and each value of a "children" array, is an element.
  bool expectsElement() const {
    if (frames_.empty()) return !rootSeen_;
    return frames_.back().kind == Frame::Children;
  }

  // A container where the form wants a scalar, or that it ignores: read through.
  void container() {
    if (!frames_.empty()) {
      Frame &top = frames_.back();
      if (top.kind == Frame::Units) {
        top.unitFault = true;
      } else if (top.kind == Frame::Element) {
        fieldFault(top, top.member, NOT_A_TEXT, NOT_A_TYPE, "expected an array");
      }
    }
    frames_.push_back(frameOf(Frame::Skip));
  }

  // Marks the member as given, with the fault its kind has when it holds the wrong thing.
  void fieldFault(Frame &element, Member member, const char *text, const char *type,
                  const char *children) {
    switch (member) {
      case Member::Name:
        element.named = true;
        element.fieldFault[NAME_FAULT] = text;
        break;
      case Member::Value:
        element.fieldFault[VALUE_FAULT] = text;
        element.tree.value.reset();
        break;
      case Member::Type:
        element.typed = true;
        element.fieldFault[TYPE_FAULT] = type;
        break;
      case Member::Children:
        element.tree.children.clear();
        element.childFault.reset();
        element.fieldFault[CHILDREN_FAULT] = children;
        break;
      default:
        break;
    }
  }

  void setText(Frame &element, Member member, std::u16string text) {
    if (member == Member::Name) {
      element.named = true;
      element.fieldFault[NAME_FAULT] = nullptr;
      element.tree.name = std::move(text);
    } else {
      element.fieldFault[VALUE_FAULT] = nullptr;
      element.tree.value = std::move(text);
    }
  }

  bool scalar(Scalar kind) {
    if (expectsElement()) {
      fail(NOT_AN_ELEMENT);
      advance();
      return true;
    }
    Frame &top = frames_.back();
    if (top.kind == Frame::Units) {
      if (kind == Scalar::Unsigned && unsigned_ <= 0xFFFF) {
        top.units += static_cast<char16_t>(unsigned_);
      } else {
        top.unitFault = true;
      }
      return true;
    }
    if (top.kind != Frame::Element) return true;
    switch (top.member) {
      case Member::Name:
      case Member::Value:
        if (kind == Scalar::String) {
          // The parser has checked the UTF-8 already.
          setText(top, top.member, fromUtf8(text_));
        } else if (kind == Scalar::Null && top.member == Member::Value) {
          top.fieldFault[VALUE_FAULT] = nullptr;
          top.tree.value.reset();
        } else {
          fieldFault(top, top.member, NOT_A_TEXT, nullptr, nullptr);
        }
        break;
      case Member::Type:
        top.typed = true;
        top.fieldFault[TYPE_FAULT] = nullptr;
        if (kind == Scalar::String && text_ == "name") {
          top.tree.type = ELEMENT_TYPE_NAME;
        } else if (kind == Scalar::String && text_ == "value") {
          top.tree.type = ELEMENT_TYPE_VALUE;
        } else if (kind == Scalar::String && text_ == "name-value") {
          top.tree.type = host::ELEMENT_TYPE_NAME_VALUE;
        } else if ((kind == Scalar::Integer || kind == Scalar::Unsigned) &&
                   number_ >= std::numeric_limits<std::int32_t>::min() &&
                   number_ <= std::numeric_limits<std::int32_t>::max()) {
          top.tree.type = static_cast<std::int32_t>(number_);
        } else {
          top.fieldFault[TYPE_FAULT] = NOT_A_TYPE;
        }
        break;
      case Member::Children:
        fieldFault(top, Member::Children, nullptr, nullptr, "expected an array");
        break;
      default:
        break;
    }
    return true;
  }

  // "message.children[3].children[0]": where the innermost open element lies.
  std::string whereOpen() const {
    std::string where = "message";
    bool root = true;
    for (const Frame &frame : frames_) {
      if (frame.kind != Frame::Element) continue;
      if (!root) where += ".children[" + std::to_string(frame.index) + "]";
      root = false;
    }
    return where;
  }

  // A fault where an element is wanted: the root, or the next of a "children" array.
  void fail(const char *what) {
    if (frames_.empty()) {
      rootSeen_ = true;
      fault_ = std::string("message: ") + what;
      return;
    }
    Frame &element = frames_[frames_.size() - 2];
    if (!element.childFault)
      element.childFault =
          whereOpen() + ".children[" + std::to_string(frames_.back().index) + "]: " + what;
  }

  // A value of a "children" array is done: the next one comes.
  void advance() {
    if (!frames_.empty() && frames_.back().kind == Frame::Children) ++frames_.back().index;
  }

  // The element's own first fault, else the first of its children's.
  std::optional<std::string> faultOf(Frame &element) const {
    static const char *const FIELDS[] = {".name", ".type", ".value", ".children"};
    if (element.unknown)
      return whereOpen() + ": unknown member \"" + *element.unknown +
             "\" (an element has name, type, value and children)";
    if (!element.named || !element.typed)
      return whereOpen() + ": an element needs a name and a type";
    for (int field = NAME_FAULT; field <= CHILDREN_FAULT; ++field) {
      if (element.fieldFault[field])
        return whereOpen() + FIELDS[field] + ": " + element.fieldFault[field];
    }
    return std::move(element.childFault);
  }

  void finishElement() {
    Frame &element = frames_.back();
    std::optional<std::string> fault = faultOf(element);
    host::Tree tree = std::move(element.tree);
    frames_.pop_back();
    if (frames_.empty()) {
      rootSeen_ = true;
      fault_ = std::move(fault);
      root_ = std::move(tree);
      return;
    }
    Frame &parent = frames_[frames_.size() - 2];
    if (fault) {
      if (!parent.childFault) parent.childFault = std::move(fault);
    } else if (!parent.childFault) {
      parent.tree.children.push_back(std::move(tree));
    }
    advance();
  }

  std::vector<Frame> frames_;  // at most MAX_JSON_DEPTH
  std::size_t depth_ = 0;
  std::size_t objects_ = 0;
  std::size_t maxElements_;
  bool rootSeen_ = false;
  std::optional<std::string> fault_;
  host::Tree root_;
  // The scalar of the event being handled.
  std::string_view text_;
  std::int64_t number_ = 0;
  std::uint64_t unsigned_ = 0;
};

// The compact form's members between the name and the value, for the three kinds of element.
// The element types whose name the compact form writes with the member that follows it.
const std::int32_t COMPACT_TYPES[] = {ELEMENT_TYPE_NAME, ELEMENT_TYPE_VALUE,
                                      host::ELEMENT_TYPE_NAME_VALUE};
const std::string_view COMPACT_TYPE_MEMBERS[] = {
    ",\"type\":\"name\",\"value\":", ",\"type\":\"value\",\"value\":",
    ",\"type\":\"name-value\",\"value\":"};
constexpr std::size_t NO_COMPACT_TYPE = std::size(COMPACT_TYPES);

std::size_t compactTypeOf(std::int32_t type) {
  for (std::size_t i = 0; i < NO_COMPACT_TYPE; ++i)
    if (COMPACT_TYPES[i] == type) return i;
  return NO_COMPACT_TYPE;
}

const std::string_view COMPACT_START = "{\"name\":";

// How an element starts in the compact form, worked out once per name: up to its name as a
// JSON string, and that with each type's member and the value's key after it, so that an
// element of that type starts in one piece. Bare for a name with a lone surrogate, which is
// written as its array of units where it stands.
struct JsonName {
  std::string start;
  std::string typed[NO_COMPACT_TYPE];
};

JsonName jsonNameOf(std::u16string_view name) {
  JsonName made;
  made.start = COMPACT_START;
  if (!appendWellFormedJsonString(made.start, name)) {
    made.start.clear();
    return made;
  }
  for (std::size_t i = 0; i < NO_COMPACT_TYPE; ++i)
    made.typed[i] = made.start + std::string(COMPACT_TYPE_MEMBERS[i]);
  return made;
}

// Writes what jsonOfMessage(...).dump(indent) prints, with no JSON value in between.
template <typename View>
class JsonWriter {
 public:
  using Element = typename View::Element;
  JsonWriter(TextSink &out, const View &view, int indent)
      : out_(out),
        view_(view),
        indent_(indent < 0 ? 0 : static_cast<std::size_t>(indent)),
        pretty_(indent >= 0),
        names_(view) {}

  void message() { element(view_.root(), 0); }

 private:
  void put(std::string_view text) { out_.buffer().append(text.data(), text.size()); }
  // A line break and the indentation of `level`, when pretty.
  void newline(std::size_t level) {
    if (!pretty_) return;
    const std::size_t width = level * indent_;
    if (spaces_.size() < width + 1) spaces_.assign(width + 1, ' ');
    spaces_[0] = '\n';
    put(std::string_view(spaces_).substr(0, width + 1));
  }
  // A member's key: `compact` as it is, or `pretty` on a line of its own after a comma unless
  // it is the first.
  void member(std::string_view pretty, std::string_view compact, std::size_t level, bool first) {
    if (!pretty_) return put(compact);
    if (!first) put(",");
    newline(level);
    put(pretty);
  }
  void text(std::u16string_view text, std::size_t level) {
    std::string &out = out_.buffer();
    if (appendWellFormedJsonString(out, text)) return;
    units(text, level);
  }
  void units(std::u16string_view text, std::size_t level) {
    std::string &out = out_.buffer();
    out += '[';
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0) out += ',';
      newline(level + 1);
      out += std::to_string(static_cast<unsigned>(text[i]));
    }
    newline(level);
    out += ']';
  }

  // The element's name, its type and the value's key, in pieces.
  void begin(Element element, std::string_view start, std::int32_t type, std::size_t compactType,
             std::size_t level) {
    if (pretty_) {
      put("{");
      member("\"name\": ", "", level + 1, true);
    } else if (start.empty()) {
      put(COMPACT_START);
    }
    if (start.empty()) {
      units(view_.name(element), level + 1);
    } else {
      put(pretty_ ? start.substr(COMPACT_START.size()) : start);
    }
    if (compactType != NO_COMPACT_TYPE && !pretty_) {
      put(COMPACT_TYPE_MEMBERS[compactType]);
    } else {
      member("\"type\": ", ",\"type\":", level + 1, false);
      if (const char *typeText = typeName(type)) {
        std::string &out = out_.buffer();
        out += '"';
        out += typeText;
        out += '"';
      } else {
        put(std::to_string(type));
      }
      member("\"value\": ", ",\"value\":", level + 1, false);
    }
  }

  void element(Element element, std::size_t level) {
    const JsonName &name = names_.of(view_, element);
    const std::int32_t type = view_.type(element);
    const std::size_t compactType = compactTypeOf(type);
    if (!pretty_ && !name.start.empty() && compactType != NO_COMPACT_TYPE) {
      put(name.typed[compactType]);
    } else {
      begin(element, name.start, type, compactType, level);
    }
    if (view_.hasValue(element)) {
      text(view_.value(element), level + 1);
    } else {
      put("null");
    }
    if (!pretty_ && !view_.hasChildren(element)) return put(",\"children\":[]}");
    member("\"children\": [", ",\"children\":[", level + 1, false);
    bool first = true;
    view_.forEachChild(element, [&](Element child) {
      if (!first) put(",");
      first = false;
      newline(level + 2);
      this->element(child, level + 2);
      out_.checkpoint();
    });
    if (!pretty_) return put("]}");
    if (!first) newline(level + 1);
    put("]");
    newline(level);
    put("}");
  }

  std::string spaces_;
  TextSink &out_;
  const View &view_;
  std::size_t indent_;
  bool pretty_;
  NameMemo<JsonName, jsonNameOf> names_;
};

}  // namespace

void writeJsonMessage(TextSink &out, const host::Tree &tree, int indent) {
  const host::TreeView view(tree);
  JsonWriter<host::TreeView>(out, view, indent).message();
}

void writeJsonMessage(TextSink &out, const host::MessageView &message, int indent) {
  JsonWriter<host::MessageView>(out, message, indent).message();
}

host::Tree readJsonMessage(std::string_view text, std::size_t maxElements) {
  ElementBuilder builder(maxElements);
  try {
    readJsonEvents<JsonNumbers::ByValue>(text, builder);
  } catch (const TooMany &) {
    throw InputError(elementLimitText(maxElements));
  } catch (const TooDeep &) {
    throw InputError("elements nested more than " + std::to_string(MAX_MESSAGE_DEPTH) +
                     " deep; a message holds fewer levels");
  }
  return builder.result();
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
