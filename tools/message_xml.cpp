// The XML form of a message, read and written with libxml2.
#include "tools/message_xml.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "tools/input_error.hpp"
#include "tools/message_limits.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

struct ParserDeleter {
  void operator()(xmlParserCtxt *context) const noexcept { xmlFreeParserCtxt(context); }
};
struct DocDeleter {
  void operator()(xmlDoc *doc) const noexcept { xmlFreeDoc(doc); }
};
struct XmlCharDeleter {
  void operator()(xmlChar *text) const noexcept { xmlFree(text); }
};
struct NodeDeleter {
  void operator()(xmlNode *node) const noexcept { xmlFreeNode(node); }
};
struct SaveDeleter {
  void operator()(xmlSaveCtxt *save) const noexcept { xmlSaveClose(save); }
};
struct BufferDeleter {
  void operator()(xmlBuffer *buffer) const noexcept { xmlBufferFree(buffer); }
};
using Parser = std::unique_ptr<xmlParserCtxt, ParserDeleter>;
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;
using XmlText = std::unique_ptr<xmlChar, XmlCharDeleter>;
using Buffer = std::unique_ptr<xmlBuffer, BufferDeleter>;
using Node = std::unique_ptr<xmlNode, NodeDeleter>;
using Save = std::unique_ptr<xmlSaveCtxt, SaveDeleter>;

const char *const NAME_ATTRIBUTE = "name";
const char *const ESCAPED_ATTRIBUTE = "escaped";
const char *const ESCAPE_ELEMENT = "_";

std::string_view view(const xmlChar *text) {
  return text ? std::string_view(reinterpret_cast<const char *>(text)) : std::string_view();
}
const xmlChar *xml(const std::string &text) {
  return reinterpret_cast<const xmlChar *>(text.c_str());
}

long lineOf(const xmlNode *node) { return xmlGetLineNo(node); }

std::string elementLabel(const xmlNode *node) {
  return "element <" + std::string(view(node->name)) + ">";
}

bool isLayout(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::u16string wideText(std::string_view utf8, const xmlNode *node) {
  try {
    return fromUtf8(utf8);
  } catch (const std::invalid_argument &) {
    throw InputError(elementLabel(node) + " holds text that is not UTF-8", lineOf(node));
  }
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::u16string unescape(std::u16string_view text, const xmlNode *node) {
  std::u16string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\\') {
      plain += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == u'\\') {
      plain += u'\\';
      ++i;
      continue;
    }
    if (i + 5 < text.size() && text[i + 1] == u'u') {
      int unit = 0;
      bool valid = true;
      for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = hexDigit(text[k]);
        valid = valid && digit >= 0;
        unit = unit * 16 + std::max(digit, 0);
      }
      if (valid) {
        plain += static_cast<char16_t>(unit);
        i += 5;
        continue;
      }
    }
    throw InputError(elementLabel(node) +
                         " is marked escaped=\"true\" but holds a backslash that is neither "
                         "\\\\ nor \\u and four hex digits",
                     lineOf(node));
  }
  return plain;
}

struct Marks {
  bool escaped = false;
  std::optional<std::u16string> name;
};

Marks readMarks(const xmlNode *node) {
  if (node->ns != nullptr || node->nsDef != nullptr)
    throw InputError(elementLabel(node) + " uses an XML namespace, which a message cannot hold",
                     lineOf(node));
  Marks marks;
  std::optional<std::string> name;
  for (const xmlAttr *attribute = node->properties; attribute; attribute = attribute->next) {
    const std::string_view attributeName = view(attribute->name);
    XmlText value(xmlNodeListGetString(node->doc, attribute->children, 1));
    const std::string text(view(value.get()));
    if (attributeName == ESCAPED_ATTRIBUTE && attribute->ns == nullptr) {
      if (text != "true" && text != "false")
        throw InputError(elementLabel(node) + ": escaped must be \"true\" or \"false\"",
                         lineOf(node));
      marks.escaped = text == "true";
    } else if (attributeName == NAME_ATTRIBUTE && attribute->ns == nullptr &&
               view(node->name) == ESCAPE_ELEMENT) {
      name = text;
    } else {
      throw InputError(elementLabel(node) + " has the attribute \"" + std::string(attributeName) +
                           "\"; a message element takes none but escaped=\"true\", and "
                           "name=\"...\" on <_>",
                       lineOf(node));
    }
  }
  if (name)
    marks.name = marks.escaped ? unescape(wideText(*name, node), node) : wideText(*name, node);
  return marks;
}

// Recursion is bounded: libxml2 refuses documents nested deeper than MAX_MESSAGE_DEPTH.
host::Tree readElement(const xmlNode *node) {
  const Marks marks = readMarks(node);
  host::Tree tree;
  tree.name = marks.name ? *marks.name : wideText(view(node->name), node);

  auto textOf = [&](const std::string &run) {
    std::u16string wide = wideText(run, node);
    return marks.escaped ? unescape(wide, node) : wide;
  };

  bool hasElementChild = false;
  for (const xmlNode *child = node->children; child; child = child->next)
    hasElementChild = hasElementChild || child->type == XML_ELEMENT_NODE;

  std::string run;
  bool sawText = false;
  auto endRun = [&] {
    if (sawText && !isLayout(run)) {
      host::Tree value;
      value.type = ELEMENT_TYPE_VALUE;
      value.value = textOf(run);
      tree.children.push_back(std::move(value));
    }
    run.clear();
    sawText = false;
  };

  for (const xmlNode *child = node->children; child; child = child->next) {
    switch (child->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        run += view(child->content);
        sawText = true;
        break;
      case XML_ELEMENT_NODE:
        endRun();
        tree.children.push_back(readElement(child));
        break;
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
        break;
      default:
        throw InputError(elementLabel(node) + " holds content that a message cannot hold",
                         lineOf(child));
    }
  }
  if (!hasElementChild) {
    if (sawText) {
      tree.type = host::ELEMENT_TYPE_NAME_VALUE;
      tree.value = textOf(run);
    }
  } else {
    endRun();
  }
  return tree;
}

// Keeps the first error of a parse on this thread (libxml2 keeps its handler per thread):
// the first is where the document went wrong, later ones are its echoes.
class FirstError {
 public:
  FirstError() { xmlSetStructuredErrorFunc(this, &FirstError::take); }
  ~FirstError() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
  FirstError(const FirstError &) = delete;
  FirstError &operator=(const FirstError &) = delete;

  std::string message;
  long line = 0;

 private:
  static void take(void *self, xmlErrorPtr error) {
    auto *first = static_cast<FirstError *>(self);
    if (error == nullptr || error->level < XML_ERR_ERROR || !first->message.empty()) return;
    first->message = error->message ? error->message : "malformed";
    first->line = error->line;
  }
};

long lineOfText(std::string_view document, std::string_view what) {
  const std::size_t at = document.find(what);
  if (at == std::string_view::npos) return 0;
  return 1 + static_cast<long>(
                 std::count(document.begin(), document.begin() + static_cast<long>(at), '\n'));
}

bool isXmlCharacter(char16_t unit) {
  return unit == 0x9 || unit == 0xA || unit == 0xD || (unit >= 0x20 && unit <= 0xFFFD);
}

// Whether `text` holds what only the escape can carry.
bool needsEscape(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;
    } else if (U16_IS_SURROGATE(unit) || !isXmlCharacter(unit)) {
      return true;
    }
  }
  return false;
}

std::u16string escape(std::u16string_view text) {
  static const char16_t HEX[] = u"0123456789ABCDEF";
  std::u16string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      escaped += unit;
      escaped += text[++i];
    } else if (unit == u'\\') {
      escaped += u"\\\\";
    } else if (U16_IS_SURROGATE(unit) || !isXmlCharacter(unit)) {
      escaped += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) escaped += HEX[(unit >> shift) & 0xF];
    } else {
      escaped += unit;
    }
  }
  return escaped;
}

bool printsAsText(const host::Tree &tree) {
  return tree.type == ELEMENT_TYPE_VALUE && tree.name.empty() && tree.value &&
         tree.children.empty();
}

bool isXmlName(const std::u16string &name) {
  if (name.empty() || needsEscape(name)) return false;
  return xmlValidateNCName(xml(toUtf8(name)), 0) == 0;
}

void addText(xmlNode *parent, std::u16string_view text, bool escaped) {
  const std::string utf8 = toUtf8(escaped ? escape(text) : std::u16string(text));
  Node node(xmlNewDocTextLen(parent->doc, xml(utf8), static_cast<int>(utf8.size())));
  if (!node) throw std::bad_alloc();
  xmlAddChild(parent, node.release());
}

Node writeElement(xmlDoc *doc, const host::Tree &tree) {
  bool escaped = needsEscape(tree.name) || (tree.value && needsEscape(*tree.value));
  for (const host::Tree &child : tree.children)
    escaped = escaped || (printsAsText(child) && needsEscape(*child.value));

  const bool plainName = isXmlName(tree.name);
  Node node(
      xmlNewDocNode(doc, nullptr, xml(plainName ? toUtf8(tree.name) : ESCAPE_ELEMENT), nullptr));
  if (!node) throw std::bad_alloc();
  if (!plainName)
    xmlNewProp(node.get(), xml(NAME_ATTRIBUTE),
               xml(toUtf8(escaped ? escape(tree.name) : tree.name)));
  if (escaped) xmlNewProp(node.get(), xml(ESCAPED_ATTRIBUTE), xml("true"));
  if (tree.value) addText(node.get(), *tree.value, escaped);
  for (const host::Tree &child : tree.children) {
    if (printsAsText(child)) {
      addText(node.get(), *child.value, escaped);
    } else {
      xmlAddChild(node.get(), writeElement(doc, child).release());
    }
  }
  return node;
}

}  // namespace

host::Tree readXmlMessage(std::string_view document) {
  if (document.size() > static_cast<std::size_t>(INT_MAX)) throw InputError("document too large");
  Parser parser(xmlNewParserCtxt());
  if (!parser) throw std::bad_alloc();
  FirstError firstError;
  // No network, no entity expansion, no DTD loading: a message file is data, never a fetch.
  const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES;
  Doc doc(xmlCtxtReadMemory(parser.get(), document.data(), static_cast<int>(document.size()),
                            nullptr, nullptr, options));
  if (!doc) {
    // libxml2 stops at the same depth as the runner's limit (it is its default).
    if (firstError.message.starts_with("Excessive depth"))
      throw InputError("elements nested more than " + std::to_string(MAX_MESSAGE_DEPTH) +
                           " deep; a message holds fewer levels",
                       firstError.line);
    std::string message = firstError.message.empty() ? "not an XML document" : firstError.message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    throw InputError("malformed XML: " + message, firstError.line);
  }
  if (doc->intSubset != nullptr || doc->extSubset != nullptr)
    throw InputError("a document type declaration has no place in a message",
                     lineOfText(document, "<!DOCTYPE"));
  const xmlNode *root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) throw InputError("the document has no element");
  return readElement(root);
}

std::string writeXmlMessage(const host::Tree &tree) {
  Doc doc(xmlNewDoc(xml("1.0")));
  if (!doc) throw std::bad_alloc();
  xmlDocSetRootElement(doc.get(), writeElement(doc.get(), tree).release());
  Buffer buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  Save save(xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL));
  if (!save) throw std::bad_alloc();
  xmlSaveDoc(save.get(), doc.get());
  save.reset();  // flushes into the buffer
  return std::string(view(xmlBufferContent(buffer.get())));
}

}  // namespace ostrel::run
