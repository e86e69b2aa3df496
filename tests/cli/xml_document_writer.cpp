// The reference for the XML writer: the message built as a libxml2 document and saved by
// libxml2's own serializer, with the same escapes.
#include "tests/cli/xml_document_writer.hpp"

#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>

#include "tools/utf.hpp"
#include "tools/xml_marks.hpp"

namespace ostrel::run::testing {

namespace {

// Turns a host tree into an XML string by building a libxml2 document and letting the library
// serialize it. xmlDocumentOf owns the document, and writeElement recurses through the tree,
// leaving character data to addText. Whether to escape is settled for an element before its node
// is created, since one decision covers its name, its value and the child texts printed inside it.
// The deleters tie the libxml2 objects to unique_ptr, so a bad_alloc thrown midway frees what was
// built.
struct DocDeleter {
  void operator()(xmlDoc *doc) const noexcept { xmlFreeDoc(doc); }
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
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;
using Buffer = std::unique_ptr<xmlBuffer, BufferDeleter>;
using Node = std::unique_ptr<xmlNode, NodeDeleter>;
using Save = std::unique_ptr<xmlSaveCtxt, SaveDeleter>;

std::string_view view(const xmlChar *text) {
  return text ? std::string_view(reinterpret_cast<const char *>(text)) : std::string_view();
}
// The pointer borrows from `text`, so a temporary passed here must be used up within the same full
// expression.
const xmlChar *xml(const std::string &text) {
  return reinterpret_cast<const xmlChar *>(text.c_str());
}

// Surrogates fall inside the last range and pass, so callers have to test for them first.
bool isXmlCharacter(char16_t unit) {
  return unit == 0x9 || unit == 0xA || unit == 0xD || (unit >= 0x20 && unit <= 0xFFFD);
}

// Whether `text` holds what only the escape can carry.
bool needsEscape(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A well-formed pair is one character above U+FFFF and is skipped whole; a lone half falls
    // through to the surrogate test.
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

// True guarantees that `value` is set, which writeElement relies on when it dereferences it.
bool printsAsText(const host::Tree &tree) {
  return tree.type == ELEMENT_TYPE_VALUE && tree.name.empty() && tree.value &&
         tree.children.empty();
}

bool isXmlName(const std::u16string &name) {
  // needsEscape also rejects a zero unit, at which the C string given to libxml2 would otherwise
  // end early.
  if (name.empty() || needsEscape(name)) return false;
  return xmlValidateNCName(xml(toUtf8(name)), 0) == 0;
}

void addText(xmlNode *parent, std::u16string_view text, bool escaped) {
  const std::string utf8 = toUtf8(escaped ? escape(text) : std::u16string(text));
  Node node(xmlNewDocTextLen(parent->doc, xml(utf8), static_cast<int>(utf8.size())));
  if (!node) throw std::bad_alloc();
  // libxml2 merges a text node into a preceding text sibling and frees it, so the node must not be
  // used afterwards; texts "a" and "b" in a row become "ab".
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
      // The child decides about escaping for itself; the parent's decision does not reach down to
      // it.
      xmlAddChild(node.get(), writeElement(doc, child).release());
    }
  }
  return node;
}

}  // namespace

std::string xmlDocumentOf(const host::Tree &tree) {
  Doc doc(xmlNewDoc(xml("1.0")));
  if (!doc) throw std::bad_alloc();
  // The document takes over the whole node tree here and frees it with itself.
  xmlDocSetRootElement(doc.get(), writeElement(doc.get(), tree).release());
  Buffer buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  // Declared after the buffer so that it is destroyed first, because closing it still writes
  // there.
  Save save(xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL));
  if (!save) throw std::bad_alloc();
  xmlSaveDoc(save.get(), doc.get());
  save.reset();  // flushes into the buffer
  return std::string(view(xmlBufferContent(buffer.get())));
}

}  // namespace ostrel::run::testing
