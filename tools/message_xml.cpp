// Writing the XML form of a message straight from its tree to the output, as libxml2's
// serializer lays a document out (xml_message_reader.cpp reads it): two spaces a level up to
// sixty, and none inside an element that holds text.
#include "tools/message_xml.hpp"

#include <libxml/tree.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "host/message_view.hpp"
#include "tools/name_memo.hpp"
#include "tools/utf.hpp"
#include "tools/xml_marks.hpp"

namespace ostrel::run {

namespace {

// libxml2 indents no deeper than sixty spaces.
constexpr unsigned MOST_INDENT_LEVELS = 30;

// A line break and the deepest indentation, of which a line takes what its level needs: a
// constant, so that taking it neither guards a static nor checks a string's bounds.
struct IndentedLine {
  char text[1 + 2 * MOST_INDENT_LEVELS] = {};
  constexpr IndentedLine() {
    text[0] = '\n';
    for (std::size_t i = 1; i < sizeof text; ++i) text[i] = ' ';
  }
};
constexpr IndentedLine INDENTED_LINE;

bool isXmlCharacter(char16_t unit) {
  return unit == 0x9 || unit == 0xA || unit == 0xD || (unit >= 0x20 && unit <= 0xFFFD);
}

// Whether `text` holds what only the escape can carry.
bool needsEscape(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0x20 && unit < 0xD800) continue;
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;
    } else if (U16_IS_SURROGATE(unit) || !isXmlCharacter(unit)) {
      return true;
    }
  }
  return false;
}

bool isAsciiNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}
bool isAsciiNameCharacter(char16_t c) {
  return isAsciiNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// An XML name without a colon, as libxml2 judges one (its own tables beyond ASCII).
bool isXmlName(std::u16string_view name) {
  if (name.empty()) return false;
  if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; }))
    return isAsciiNameStart(name.front()) &&
           std::all_of(name.begin() + 1, name.end(), isAsciiNameCharacter);
  if (needsEscape(name)) return false;
  const std::string utf8 = toUtf8(name);
  return xmlValidateNCName(reinterpret_cast<const xmlChar *>(utf8.c_str()), 0) == 0;
}

enum class Place { Content, Attribute };

// The ASCII characters that go as they are: in content all but markup and the carriage
// return; in an attribute, also not the quote, the line feed and the tab; in an escaped text,
// also not the backslash.
struct PlainAscii {
  bool content[0x80] = {};
  bool attribute[0x80] = {};
  bool escapedContent[0x80] = {};
  bool escapedAttribute[0x80] = {};
  constexpr PlainAscii() {
    for (unsigned c = 0x20; c < 0x80; ++c) content[c] = attribute[c] = true;
    content['\t'] = content['\n'] = true;
    for (const unsigned char markup : {'<', '>', '&'}) content[markup] = attribute[markup] = false;
    attribute['"'] = false;
    for (unsigned c = 0; c < 0x80; ++c) {
      escapedContent[c] = content[c] && c != '\\';
      escapedAttribute[c] = attribute[c] && c != '\\';
    }
  }
  const bool *of(bool escaped, Place place) const {
    if (place == Place::Content) return escaped ? escapedContent : content;
    return escaped ? escapedAttribute : attribute;
  }
};
constexpr PlainAscii PLAIN_ASCII;

// Text as the serializer writes it, in content or in a quoted attribute, in one pass; with
// `escaped`, the message's own escapes (\uXXXX and \\) first. Without, false at the first unit
// that only the escape can carry, the text written up to it.
bool appendText(std::string &out, std::u16string_view text, bool escaped, Place place) {
  static const char HEX[] = "0123456789ABCDEF";
  const bool *plain = PLAIN_ASCII.of(escaped, place);
  for (std::size_t i = 0; i < text.size(); ++i) {
    i += appendPlainAscii(out, text.substr(i),
                          [plain](char16_t unit) { return unit < 0x80 && plain[unit]; });
    if (i == text.size()) break;
    const char16_t unit = text[i];
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      appendUtf8(out, U16_GET_SUPPLEMENTARY(unit, text[i + 1]));
      ++i;
    } else if (escaped && unit == u'\\') {
      out += "\\\\";
    } else if (U16_IS_SURROGATE(unit) || !isXmlCharacter(unit)) {
      if (!escaped) return false;
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
    } else if (unit == u'<') {
      out += "&lt;";
    } else if (unit == u'>') {
      out += "&gt;";
    } else if (unit == u'&') {
      out += "&amp;";
    } else if (unit == u'\r') {
      out += "&#13;";
    } else if (unit == u'"') {
      out += "&quot;";
    } else if (unit == u'\n') {
      out += "&#10;";
    } else if (unit == u'\t') {
      out += "&#9;";
    } else {
      appendUtf8(out, unit);
    }
  }
  return true;
}

const std::string ESCAPED_MARK = std::string(" ") + ESCAPED_ATTRIBUTE + "=\"true\"";

// What the tags of an element need of its name, worked out once per name.
struct XmlName {
  bool plain = false;        // an XML name, carried in the tags as it is
  bool needsEscape = false;  // it holds what only the escape can carry
  bool backslash = false;    // it holds a backslash, which the escape doubles
  std::string text;  // plain: the name; else the name attribute's text, escaped if it must be
  std::string open, close;   // "<name" and "</name>", or "<_ name=\"" and "</_>"
  std::string start, empty;  // plain: "<name>" and "<name/>"
};

XmlName xmlNameOf(std::u16string_view name) {
  XmlName xml;
  xml.plain = isXmlName(name);
  xml.needsEscape = needsEscape(name);
  xml.backslash = name.find(u'\\') != std::u16string_view::npos;
  if (xml.plain) {
    appendText(xml.text, name, false, Place::Content);
  } else {
    appendText(xml.text, name, xml.needsEscape, Place::Attribute);
  }
  const std::string tag = xml.plain ? xml.text : ESCAPE_ELEMENT;
  xml.open = "<" + tag;
  if (!xml.plain) xml.open = xml.open + " " + NAME_ATTRIBUTE + "=\"";
  xml.close = "</" + tag + ">";
  xml.start = xml.open + ">";
  xml.empty = xml.open + "/>";
  return xml;
}

template <typename View>
class XmlWriter {
 public:
  using Element = typename View::Element;
  XmlWriter(TextSink &out, const View &view) : out_(out), view_(view), names_(view) {}

  void message() {
    element(view_.root(), 0, true);
    out_.put('\n');
  }

 private:
  bool printsAsText(Element element) const {
    return view_.type(element) == ELEMENT_TYPE_VALUE && view_.name(element).empty() &&
           view_.hasValue(element) && !view_.hasChildren(element);
  }

  // A line break and the indentation of `level`, in one append.
  void newline(unsigned level) {
    out_.buffer().append(INDENTED_LINE.text,
                         1 + 2 * std::size_t{std::min(level, MOST_INDENT_LEVELS)});
  }

  // What kinds of child an element has: text, elements, or both.
  struct Children {
    bool text = false;
    bool elements = false;
  };

  // `formatted`: laid out with line breaks and indentation, as long as no element above
  // holds text.
  void element(Element element, unsigned level, bool formatted) {
    const XmlName &name = names_.of(view_, element);
    const bool hasValue = view_.hasValue(element);
    bool textChild = false;
    bool elementChild = false;
    view_.forEachChild(
        element, [&](Element child) { (printsAsText(child) ? textChild : elementChild) = true; });
    bool escaped = name.needsEscape;
    // Whether the element is escaped shows in its start tag, before its texts. Text between
    // child elements may come after a child has handed a block on: it is looked at first.
    if (!escaped && textChild && elementChild) {
      escaped = hasValue && needsEscape(view_.value(element));
      view_.forEachChild(element, [&](Element child) {
        escaped = escaped || (printsAsText(child) && needsEscape(view_.value(child)));
      });
    }
    // Otherwise every text comes before any block is handed on: the element is written plain,
    // and written again escaped in the rare case that a text needs it.
    const std::size_t start = out_.buffer().size();
    const Children children{textChild, elementChild};
    const bool layout = formatted && !hasValue && !textChild;
    if (!write(element, name, level, layout, children, escaped)) {
      out_.buffer().resize(start);
      write(element, name, level, layout, children, true);
    }
  }

  // The start tag, in full, with the name attribute and the escape where they belong.
  void startTag(std::string &out, Element element, const XmlName &name, bool escaped, bool empty) {
    out += name.open;
    if (!name.plain) {
      if (escaped && !name.needsEscape && name.backslash) {
        appendText(out, view_.name(element), true, Place::Attribute);
      } else {
        out += name.text;
      }
      out += '"';
    }
    if (escaped) out += ESCAPED_MARK;
    out += empty ? "/>" : ">";
  }

  // `layout`: formatted, and holding no text. False, when not `escaped`, at a text that needs
  // the escape.
  bool write(Element element, const XmlName &name, unsigned level, bool layout,
             const Children &children, bool escaped) {
    std::string &out = out_.buffer();
    const bool hasValue = view_.hasValue(element);
    const bool empty = !hasValue && !view_.hasChildren(element);
    if (name.plain && !escaped) {
      out += empty ? name.empty : name.start;
    } else {
      startTag(out, element, name, escaped, empty);
    }
    if (empty) return true;
    if (hasValue && !appendText(out, view_.value(element), escaped, Place::Content)) return false;
    bool written = true;
    view_.forEachChild(element, [&](Element child) {
      if (!written) return;
      // Each child is looked at again only when the element holds both kinds.
      if (children.text && (!children.elements || printsAsText(child))) {
        written = appendText(out, view_.value(child), escaped, Place::Content);
        return;
      }
      // The line break after the start tag or the child before, then the child.
      if (layout) newline(level + 1);
      this->element(child, level + 1, layout);
      out_.checkpoint();
    });
    if (!written) return false;
    if (layout) newline(level);
    out += name.close;
    return true;
  }

  TextSink &out_;
  const View &view_;
  NameMemo<XmlName, xmlNameOf> names_;
};

}  // namespace

void writeXmlMessage(TextSink &out, const host::Tree &tree) {
  const host::TreeView view(tree);
  XmlWriter<host::TreeView>(out, view).message();
}

void writeXmlMessage(TextSink &out, const host::MessageView &message) {
  XmlWriter<host::MessageView>(out, message).message();
}

std::string writeXmlMessage(const host::Tree &tree) {
  StringSink out;
  writeXmlMessage(out, tree);
  return out.take();
}

}  // namespace ostrel::run
