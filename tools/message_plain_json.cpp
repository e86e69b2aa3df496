// Plain JSON messages: read from RapidJSON's events straight into the tree, written from the
// tree to a stream, with no JSON document in between either way.
#include "tools/message_plain_json.hpp"

#include <optional>
#include <unordered_set>

#include "host/message_view.hpp"
#include "tools/input_error.hpp"
#include "tools/json_events.hpp"
#include "tools/json_text.hpp"
#include "tools/message_limits.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// The reader and the writer both use these names, so a change here alters what is accepted and
// what is printed together.
const char16_t ENTRY[] = u"Entry";
const char16_t DN[] = u"DN";
const char16_t VALUE[] = u"Value";
const char16_t BASE64_VALUE[] = u"Base64Value";
const char16_t BASE64_MEMBER[] = u"base64";

// Type name, no value and no children yet: the shape that the writer later turns into an object,
// or into null while it stays without children.
host::Tree nameElement(std::u16string name) {
  return host::Tree{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, {}};
}

// "Value", "DN" and "Base64Value" as the node makes them: a name element holding one unnamed
// value element.
host::Tree textElement(std::u16string name, std::u16string text) {
  // The result is two elements, which is why callers that hand it to add() count 2.
  host::Tree element = nameElement(std::move(name));
  element.children.push_back(host::Tree{u"", ELEMENT_TYPE_VALUE, std::move(text), {}});
  return element;
}

// For error texts only, which are UTF-8 and so cannot carry a lone surrogate.
std::string printableName(std::u16string_view name) {
  return isWellFormed(name) ? toUtf8(name) : "(a name with a lone surrogate)";
}

// ---- reading ---------------------------------------------------------------------------

// The SAX events build the tree directly. A frame is an object or an array being read; an
// array is no element of its own: its items become children of the object that holds it.
class PlainBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PlainBuilder> {
 public:
  // `shape` is kept by reference and must outlive the builder.
  PlainBuilder(const PlainJsonShape &shape, std::size_t maxElements)
      : shape_(shape), maxElements_(maxElements) {}

  // Set when the outermost object closes; empty until then.
  std::optional<host::Tree> root;

  // The parser's events; numbers come as written.
  bool Null() {
    // Inside an array `key` is the name that the array itself had, so a null item gets the same
    // name as its siblings.
    Frame &top = current("null");
    if (top.kind != Kind::Object && top.kind != Kind::Array) fail(top, misplaced(top.kind));
    return add(nameElement(top.key), 1);
  }
  // A boolean is kept as its text, so it comes back as a string when the tree is written again.
  // Numbers fare the same.
  bool Bool(bool value) { return scalar(value ? u"true" : u"false"); }
  bool RawNumber(const char *written, rapidjson::SizeType length, bool) {
    // An integer holds its value's digits, so -0 is 0, as it always read.
    const std::string_view number(written, length);
    // Only the exact text -0 is changed; -0.0 or 1.50 keeps its digits as written.
    return scalar(number == "-0" ? u"0" : ascii(number));
  }
  bool String(const char *utf8, rapidjson::SizeType length, bool) {
    return text(fromUtf8(std::string_view(utf8, length)));
  }

  bool Key(const char *utf8, rapidjson::SizeType length, bool) {
    // A key comes only inside an object, so there is a frame, of kind Object, Entry or Base64. The
    // last two have pathIndex -1 and skip the path test.
    Frame &top = frames_.back();
    top.key = fromUtf8(std::string_view(utf8, length));
    top.keyOnPath = false;
    // With a results path of {A, B}, the root has index 0 and its member A matches component 0;
    // the object under it gets index 1, where B matches; the object under B gets 2, the size of
    // the path, and is the results object. The size test keeps that last index from reading past
    // the end.
    if (top.pathIndex >= 0 && static_cast<std::size_t>(top.pathIndex) < shape_.resultsPath.size() &&
        !top.followed && top.key == shape_.resultsPath[static_cast<std::size_t>(top.pathIndex)]) {
      // The node takes the first child of the name: a later member of it is off the path.
      top.followed = true;
      top.keyOnPath = true;
    }
    return true;
  }

  bool StartObject() {
    // The JSON text does not name the root, so its name comes from the shape. It stands for zero
    // components of the path.
    if (frames_.empty()) return push(Kind::Object, nameElement(shape_.rootName), 0);
    const Frame &top = frames_.back();
    switch (top.kind) {
      case Kind::Object:
        return push(Kind::Object, nameElement(top.key), top.keyOnPath ? top.pathIndex + 1 : -1);
      case Kind::Array:
        // Items of an array are off the results path, even when the array's own key matched a
        // component.
        return push(Kind::Object, nameElement(top.key), -1);
      case Kind::Entries:
        return push(Kind::Entry, nameElement(ENTRY), -1);
      case Kind::Values:
        // This frame has no element of its own; EndObject makes the Base64Value from the text
        // collected in it.
        return push(Kind::Base64, host::Tree{}, -1);
      default:
        fail(top, misplaced(top.kind));
    }
  }

  bool EndObject(rapidjson::SizeType) {
    // Popped first, so that add() below sees the frame that holds the finished value.
    Frame done = pop();
    if (done.kind == Kind::Base64) {
      // An empty {} ends here, since no base64 member was read. An empty string does count as
      // given.
      if (!done.base64) fail(done, misplaced(Kind::Base64));
      // Counted now as two elements, because push() counts nothing for a Base64 frame.
      return add(textElement(BASE64_VALUE, std::move(*done.base64)), 2);
    }
    if (frames_.empty()) {
      root = std::move(done.tree);
      return true;
    }
    // Zero, because push() counted this element when its frame was opened.
    return add(std::move(done.tree), 0);
  }

  bool StartArray() {
    if (frames_.empty()) throw InputError("a message is a JSON object, not an array");
    const Frame &top = frames_.back();
    // A copy, not a reference: push() may reallocate `frames_` and leave `top` dangling before the
    // key is stored in the new frame.
    const std::u16string key = top.key;
    switch (top.kind) {
      case Kind::Object: {
        // Only the object that stands for the whole path has its Entry array read as results. The
        // size is cast to int so that -1, off the path, compares as a negative number.
        const bool entries =
            top.pathIndex == static_cast<int>(shape_.resultsPath.size()) && key == ENTRY;
        push(entries ? Kind::Entries : Kind::Array, host::Tree{}, -1);
        // The items have no names of their own and take this one: "a": [1, 2] gives two sibling
        // elements named a. An empty array leaves no trace in the tree.
        frames_.back().key = key;
        return true;
      }
      case Kind::Entry:
        // Unlike a plain array, this one is an element, the attribute itself, so an empty array
        // still leaves an attribute without values.
        return push(Kind::Values, nameElement(key), -1);
      default:
        fail(top, "an array in an array has no element form (put the inner one in an object)");
    }
  }

  bool EndArray(rapidjson::SizeType) {
    Frame done = pop();
    // Only an attribute is still to be attached. The items of the other arrays went into the
    // object below as each was read.
    if (done.kind == Kind::Values) return add(std::move(done.tree), 0);
    return true;
  }

 private:
  enum class Kind { Object, Array, Entries, Entry, Values, Base64 };
  // push() fills this by position, so the order of the fields matters there.
  struct Frame {
    Kind kind;
    host::Tree tree;        // Object, Entry: the element; Values: the attribute
    std::u16string key;     // the member being read; in an array, the name of its items
    int pathIndex = -1;     // an object along the results path: the components it stands for
    bool followed = false;  // the member that continues the path has come
    // Set anew by each Key; StartObject reads it to decide whether the child object moves one
    // component along the path.
    bool keyOnPath = false;
    // Empty until the member has come, which tells a missing member from an empty text and lets a
    // repeated one be refused.
    std::optional<std::u16string> base64;
  };

  // Widens char by char, which is right only for ASCII; a JSON number has no other characters.
  static std::u16string ascii(std::string_view text) {
    return std::u16string(text.begin(), text.end());
  }

  static const char *misplaced(Kind kind) {
    switch (kind) {
      case Kind::Entries:
        return "the results' Entry is an array of objects, one an entry";
      case Kind::Entry:
        return "an attribute of an entry is an array of its values";
      case Kind::Base64:
        return "a Base64Value is {\"base64\": \"...\"}";
      default:
        return "an entry's values are strings, or {\"base64\": \"...\"}";
    }
  }

  // Builds the path from the open frames, leaving out the root, which is "message", and the plain
  // arrays, whose items carry the name. The member being read is added from `at`, since it has no
  // frame yet. A number among the values of mail gives "message.Search.Entry.mail: ..." when
  // Search is the results object.
  [[noreturn]] void fail(const Frame &at, const std::string &what) const {
    std::string where = "message";
    for (std::size_t i = 1; i < frames_.size(); ++i)
      if (frames_[i].kind == Kind::Object || frames_[i].kind == Kind::Entry ||
          frames_[i].kind == Kind::Values)
        where += "." + printableName(frames_[i].tree.name);
    if (at.kind == Kind::Object || at.kind == Kind::Entry || at.kind == Kind::Array)
      where += "." + printableName(at.key);
    throw InputError(where + ": " + what);
  }

  // The guard for events that may be the whole document, such as a bare null or string. The
  // reference holds only until the next push().
  Frame &current(const char *what) {
    if (frames_.empty()) throw InputError(std::string("a message is a JSON object, not ") + what);
    return frames_.back();
  }

  // Checked while the tree grows, so a too large message stops early. Exactly `maxElements_`
  // elements still pass.
  void count(std::size_t elements) {
    elements_ += elements;
    if (elements_ > maxElements_)
      throw InputError("the message holds more than " + std::to_string(maxElements_) +
                       " elements (--max-message-elements)");
  }

  bool push(Kind kind, host::Tree tree, int pathIndex) {
    // Every frame counts as a level here, arrays too, so an object in an array takes two of them.
    if (frames_.size() >= MAX_MESSAGE_DEPTH)
      throw InputError("elements nested more than " + std::to_string(MAX_MESSAGE_DEPTH) +
                       " deep; a message holds fewer levels");
    // Plain arrays and Entries are no elements, and a Base64 frame is counted when it ends.
    // Counting those here would make the limit strike too soon.
    if (kind == Kind::Object || kind == Kind::Entry || kind == Kind::Values) count(1);
    frames_.push_back(Frame{kind, std::move(tree), {}, pathIndex, false, false, std::nullopt});
    return true;
  }
  Frame pop() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    return frame;
  }

  // An element read, of `elements` not yet counted, into the element that holds it: the top
  // frame's, or for an array the one below it.
  bool add(host::Tree element, std::size_t elements) {
    count(elements);
    Frame &top = frames_.back();
    // An array frame lies directly on the object that holds it, because an array in an array is
    // refused; so the frame below exists and is an element.
    Frame &holder =
        top.kind == Kind::Array || top.kind == Kind::Entries ? frames_[frames_.size() - 2] : top;
    holder.tree.children.push_back(std::move(element));
    return true;
  }

  // One name-value element, in a plain object or array only. Inside the results a number or
  // boolean is refused, since text() takes the strings there before they come this far.
  bool scalar(std::u16string text) {
    Frame &top = current("a single value");
    if (top.kind != Kind::Object && top.kind != Kind::Array) fail(top, misplaced(top.kind));
    return add(host::Tree{top.key, host::ELEMENT_TYPE_NAME_VALUE, std::move(text), {}}, 1);
  }

  // What a string becomes depends on the frame it stands in; outside the results it is an ordinary
  // scalar.
  bool text(std::u16string value) {
    Frame &top = current("a single value");
    switch (top.kind) {
      case Kind::Entry: {
        if (top.key == DN) return add(textElement(DN, std::move(value)), 2);
        // One value without its array.
        host::Tree attribute = nameElement(top.key);
        // The same tree as the array form gives: "mail": "x" and "mail": ["x"] both make the
        // attribute, its Value and the unnamed text, three elements in all.
        attribute.children.push_back(textElement(VALUE, std::move(value)));
        return add(std::move(attribute), 3);
      }
      case Kind::Values:
        return add(textElement(VALUE, std::move(value)), 2);
      case Kind::Base64:
        // Refuses any other member and a second base64, so the object holds just the one text.
        if (top.key != BASE64_MEMBER || top.base64) fail(top, misplaced(Kind::Base64));
        top.base64 = std::move(value);
        return true;
      default:
        return scalar(std::move(value));
    }
  }

  const PlainJsonShape &shape_;
  std::size_t maxElements_;
  std::size_t elements_ = 0;
  std::vector<Frame> frames_;
};

// ---- writing ---------------------------------------------------------------------------

// Where a fault lies, as names from the root: made only for an error.
struct Where {
  // Each link points to a Where in a calling function's frame, so a chain is good only while those
  // calls run. Nothing is allocated until text() is asked for.
  const Where *parent = nullptr;
  std::optional<std::u16string_view> name;
  std::size_t index = 0;
  bool indexed = false;
  std::string text() const {
    std::string path = parent ? parent->text() : "message";
    // A missing name is the root; an empty one is a real element without a name, shown as "" so
    // that the path does not hide it.
    if (name) path += "." + (name->empty() ? std::string("\"\"") : printableName(*name));
    if (indexed) path += "[" + std::to_string(index) + "]";
    return path;
  }
};

// Writes JSON tokens with commas and, when asked, indentation.
class SinkOut {
 public:
  // `first_` decides the commas and line breaks, and `afterKey_` keeps a value on the line of its
  // key. Every open must be matched by one end().
  SinkOut(TextSink &out, int indent) : out_(out), indent_(indent) {}
  void beginObject() { open('{'); }
  void beginArray() { open('['); }
  void end(char close) {
    const bool empty = first_.back();
    // Popped before the line break, so the closing bracket is indented like the line that opened
    // it. An empty object or array stays on one line.
    first_.pop_back();
    if (!empty) newline();
    out_.put(close);
    out_.checkpoint();
  }
  void key(std::u16string_view name) {
    separate();
    appendJsonString(out_.buffer(), name);
    out_.put(indent_ > 0 ? ": " : ":");
    // The separator for this member is out already; the value that follows must not write another.
    afterKey_ = true;
  }
  void text(std::u16string_view value) {
    prefix();
    appendJsonString(out_.buffer(), value);
  }
  void null() {
    prefix();
    out_.put("null");
  }

 private:
  void open(char bracket) {
    prefix();
    out_.put(bracket);
    first_.push_back(true);
  }
  // A value after a key needs no separator, an array item does.
  void prefix() {
    if (afterKey_) {
      afterKey_ = false;
    } else {
      separate();
    }
  }
  void separate() {
    // The outermost value has nothing before it.
    if (first_.empty()) return;
    if (!first_.back()) out_.put(',');
    first_.back() = false;
    newline();
  }
  void newline() {
    // Zero is compact here, like a negative indent, whereas JsonWriter of the exact form breaks
    // lines at zero.
    if (indent_ <= 0) return;
    out_.put('\n');
    // The number of open brackets is the level: two open at an indent of 2 give four spaces.
    out_.buffer().append(first_.size() * static_cast<std::size_t>(indent_), ' ');
  }
  TextSink &out_;
  int indent_;
  std::vector<bool> first_;  // per open object or array: nothing in it yet
  bool afterKey_ = false;
};

// The same walk with nothing written: a tree is checked whole before its first byte goes out.
struct CheckOnly {
  // PlainWriter is compiled against this type too, so each token method it calls on its output
  // needs an empty twin here.
  void beginObject() {}
  void beginArray() {}
  void end(char) {}
  void key(std::u16string_view) {}
  void text(std::u16string_view) {}
  void null() {}
};

// Walks a message through object(), element() and entry(), sending tokens to `Out` and throwing
// PlainJsonError at the first element that plain JSON has no form for. Views give it the runner's
// tree or the host's message alike. What is refused must not depend on `Out`, or the checking pass
// would no longer vouch for the writing one.
template <typename Out, typename View>
class PlainWriter {
 public:
  using Element = typename View::Element;
  PlainWriter(const PlainJsonShape &shape, const View &view, Out &out)
      : shape_(shape), view_(view), out_(out) {}

  void message() {
    const Where where;
    const Element root = view_.root();
    if (view_.type(root) != ELEMENT_TYPE_NAME || view_.hasValue(root))
      refuse(where, "the root element is written as an object, and has a value");
    // The root's own name is not written; the reader puts the shape's root name back.
    object(root, where, 0);
  }

 private:
  [[noreturn]] static void refuse(const Where &where, const std::string &why) {
    throw PlainJsonError("plain JSON cannot hold " + where.text() + ": " + why +
                         "; the exact form (--output-format json) holds every message");
  }

  // The UTF-16 form of appendJsonString expects paired surrogates, so names and values come
  // through here before they are written.
  static void checkText(std::u16string_view text, const Where &where) {
    if (!isWellFormed(text)) refuse(where, "it holds a lone surrogate, which JSON text cannot");
  }

  // An int, to be compared with a path index that may be -1.
  int resultsIndex() const { return static_cast<int>(shape_.resultsPath.size()); }

  // Copied into a vector because object() looks ahead for the end of a run of equal names.
  std::vector<Element> childrenOf(Element parent) const {
    std::vector<Element> children;
    view_.forEachChild(parent, [&](Element child) { children.push_back(child); });
    return children;
  }

  // "Value", "DN" and "Base64Value" as the node makes them: a name element holding one
  // unnamed value element; its text, or nothing for any other element.
  std::optional<std::u16string_view> textOfTextElement(Element element) const {
    // Every condition here mirrors textElement(). Anything looser would drop a name, a value or
    // children from the output without an error.
    if (view_.type(element) != ELEMENT_TYPE_NAME || view_.hasValue(element)) return std::nullopt;
    std::optional<Element> only;
    std::size_t count = 0;
    view_.forEachChild(element, [&](Element child) {
      only = child;
      ++count;
    });
    if (count != 1) return std::nullopt;
    const Element text = *only;
    if (view_.type(text) != ELEMENT_TYPE_VALUE || !view_.name(text).empty() ||
        !view_.hasValue(text) || view_.hasChildren(text))
      return std::nullopt;
    return view_.value(text);
  }

  // The children of `parent` as the members of one object; runs of one name are arrays.
  void object(Element parent, const Where &where, int pathIndex) {
    out_.beginObject();
    const bool results = pathIndex == resultsIndex();
    // The component that a child must be named after to stay on the path; null off the path and at
    // its end, where the index would be out of range.
    const std::u16string *next = pathIndex >= 0 && !results
                                     ? &shape_.resultsPath[static_cast<std::size_t>(pathIndex)]
                                     : nullptr;
    std::unordered_set<std::u16string_view> names;
    bool entries = false;
    const std::vector<Element> children = childrenOf(parent);
    // Siblings a, a, b make an array a and a member b. With a, b, a the second run of a is
    // refused, since joining the runs would lose the order.
    for (std::size_t first = 0; first < children.size();) {
      const std::u16string_view name = view_.name(children[first]);
      std::size_t end = first + 1;
      while (end < children.size() && view_.name(children[end]) == name) ++end;
      const Where member{&where, name, 0, false};
      if (!names.insert(name).second)
        refuse(member,
               "siblings of this name stand apart, and a JSON object has one member of "
               "a name");
      checkText(name, member);
      out_.key(name);
      // An array even for a single entry, so a consumer finds the same form whatever the number of
      // results.
      if (results && name == ENTRY) {
        entries = true;
        out_.beginArray();
        // The parent is `where`, not `member`, which would put the name into the path twice.
        for (std::size_t i = first; i < end; ++i)
          entry(children[i], Where{&where, name, i - first, true});
        out_.end(']');
      } else if (end - first == 1) {
        // A run of one is a bare member, so an array of one item that was read in comes out
        // without its brackets. Only such a lone child continues the results path, as the reader
        // leaves the items of arrays off it.
        element(children[first], member, next && name == *next ? pathIndex + 1 : -1);
      } else {
        out_.beginArray();
        for (std::size_t i = first; i < end; ++i)
          element(children[i], Where{&where, name, i - first, true}, -1);
        out_.end(']');
      }
      first = end;
    }
    if (results && !entries) {
      // No entry found: still an array, so that a path through it works.
      out_.key(ENTRY);
      out_.beginArray();
      out_.end(']');
    }
    out_.end('}');
  }

  void element(Element element, const Where &where, int pathIndex) {
    const std::int32_t type = view_.type(element);
    const bool hasValue = view_.hasValue(element);
    const bool hasChildren = view_.hasChildren(element);
    // Checked first because it is the common leaf; children or a missing value send the element on
    // to the refusals below.
    if (type == host::ELEMENT_TYPE_NAME_VALUE && hasValue && !hasChildren) {
      checkText(view_.value(element), where);
      out_.text(view_.value(element));
      return;
    }
    if (type == ELEMENT_TYPE_NAME && !hasValue) {
      // Along the results path an element is an object, empty or not, as the reader takes it.
      if (!hasChildren && pathIndex < 0) {
        // The reader turns null back into an empty name element. An empty {} read off the path
        // also ends up as null.
        out_.null();
      } else {
        object(element, where, pathIndex);
      }
      return;
    }
    // From here on nothing can be written; the order of the tests only picks the message.
    if (type == ELEMENT_TYPE_VALUE)
      refuse(where, "a value element (text between elements) has no member name");
    if (type == ELEMENT_TYPE_NAME) refuse(where, "a name element with a value");
    if (type == host::ELEMENT_TYPE_NAME_VALUE)
      refuse(where, hasValue ? "a name-value element with children"
                             : "a name-value element without a value");
    refuse(where, "an element of type " + std::to_string(type));
  }

  void entry(Element entry, const Where &where) {
    if (view_.type(entry) != ELEMENT_TYPE_NAME || view_.hasValue(entry))
      refuse(where, "an Entry of the results is a name element");
    out_.beginObject();
    std::unordered_set<std::u16string_view> names;
    view_.forEachChild(entry, [&](Element attribute) {
      const std::u16string_view name = view_.name(attribute);
      const Where member{&where, name, 0, false};
      // Stricter than object(): even neighbours of one name are refused, because an attribute is
      // an array of values already.
      if (!names.insert(name).second) refuse(member, "an entry holds one attribute of a name");
      checkText(name, member);
      // A DN of any other shape falls through and is treated as an ordinary attribute with an
      // array of values.
      if (name == DN) {
        if (const std::optional<std::u16string_view> dn = textOfTextElement(attribute)) {
          checkText(*dn, member);
          out_.key(name);
          out_.text(*dn);
          // Leaves only the lambda; the next attribute follows.
          return;
        }
      }
      if (view_.type(attribute) != ELEMENT_TYPE_NAME || view_.hasValue(attribute))
        refuse(member, "an attribute of an entry is a name element of Value elements");
      out_.key(name);
      out_.beginArray();
      // Numbers the values for error paths, as in "mail[1]". An attribute without values is
      // written as [].
      std::size_t i = 0;
      view_.forEachChild(attribute, [&](Element value) {
        const Where item{&where, name, i++, true};
        const std::u16string_view valueName = view_.name(value);
        const std::optional<std::u16string_view> text = textOfTextElement(value);
        if (!text || (valueName != VALUE && valueName != BASE64_VALUE))
          refuse(item, "an attribute of an entry holds Value and Base64Value elements only");
        checkText(*text, item);
        if (valueName == VALUE) {
          out_.text(*text);
        } else {
          // The form that the reader takes back as a Base64Value. The text is passed on as it
          // stands, not decoded.
          out_.beginObject();
          out_.key(BASE64_MEMBER);
          out_.text(*text);
          out_.end('}');
        }
      });
      out_.end(']');
    });
    out_.end('}');
  }

  const PlainJsonShape &shape_;
  const View &view_;
  Out &out_;
};

// Two full walks over the same view: the first throws before `out` has received anything, the
// second writes.
template <typename View>
void writePlain(TextSink &out, const View &view, const PlainJsonShape &shape, int indent) {
  CheckOnly check;
  PlainWriter<CheckOnly, View>(shape, view, check).message();
  SinkOut sink(out, indent);
  PlainWriter<SinkOut, View>(shape, view, sink).message();
}

}  // namespace

// Drops everything up to the first dot, the root's name: "Root.A.B" gives {A, B}. Without a dot
// the result is empty, which makes the root itself the results object. Neighbouring dots give an
// empty component, as "Root..B" gives {"", B}.
std::vector<std::u16string> pathComponents(std::u16string_view dottedPath) {
  std::vector<std::u16string> components;
  std::size_t dot = dottedPath.find(u'.');
  while (dot != std::u16string_view::npos) {
    const std::size_t next = dottedPath.find(u'.', dot + 1);
    components.emplace_back(dottedPath.substr(
        dot + 1, next == std::u16string_view::npos ? std::u16string_view::npos : next - dot - 1));
    dot = next;
  }
  return components;
}

host::Tree readPlainJsonMessage(std::string_view text, const PlainJsonShape &shape,
                                std::size_t maxElements) {
  PlainBuilder builder(shape, maxElements);
  // AsWritten matters: the builder handles RawNumber only, and RapidJSON's base handler accepts
  // the other number events without doing anything, so those numbers would vanish from the tree.
  readJsonEvents<JsonNumbers::AsWritten>(text, builder);
  if (!builder.root) throw InputError("a message is a JSON object");
  return std::move(*builder.root);
}

void writePlainJsonMessage(std::ostream &out, const host::Tree &tree, const PlainJsonShape &shape,
                           int indent) {
  // The text is gathered whole first, so a refused message leaves the stream untouched, at the
  // cost of holding all of it in memory.
  StringSink text;
  writePlainJsonMessage(text, tree, shape, indent);
  out << text.take();
}

void writePlainJsonMessage(TextSink &out, const host::Tree &tree, const PlainJsonShape &shape,
                           int indent) {
  // The view is a temporary that lives until the call returns, long enough for both walks.
  writePlain(out, host::TreeView(tree), shape, indent);
}

void writePlainJsonMessage(TextSink &out, const host::MessageView &message,
                           const PlainJsonShape &shape, int indent) {
  writePlain(out, message, shape, indent);
}

std::string jsonString(std::string_view utf8) {
  std::string quoted;
  // Room for the text and its two quotes; escapes may still make it grow.
  quoted.reserve(utf8.size() + 2);
  appendJsonString(quoted, utf8, NotUtf8::Escaped);
  return quoted;
}

}  // namespace ostrel::run
