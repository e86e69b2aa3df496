// Reading the XML form of a message with libxml2's SAX2 interface: the tree is built as the
// document is parsed, with no document tree of libxml2's in between, so a message costs the
// memory of its own tree alone.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tools/input_error.hpp"
#include "tools/message_limits.hpp"
#include "tools/message_xml.hpp"
#include "tools/utf.hpp"
#include "tools/xml_marks.hpp"

namespace ostrel::run {

namespace {

struct ParserDeleter {
  void operator()(xmlParserCtxt *context) const noexcept {
    if (context->myDoc) xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
  }
};
using Parser = std::unique_ptr<xmlParserCtxt, ParserDeleter>;

struct DocumentDeleter {
  void operator()(xmlDoc *document) const noexcept { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

// A parser costs more to make than a small message costs to read, so each thread keeps one.
// Its dictionary of names only grows while it is kept, and holds no more than the bytes it
// has read: past this many, the parser is made anew.
constexpr std::size_t KEPT_PARSER_BYTES = std::size_t{4} << 20;

std::string_view view(const xmlChar *text) {
  return text ? std::string_view(reinterpret_cast<const char *>(text)) : std::string_view();
}

bool isLayout(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// An element being read: where it starts, its marks, and the text since its last child.
struct OpenElement {
  // Its tag's names, in the parser's dictionary for as long as the parse lasts: the label of
  // a fault is made only for a fault.
  const xmlChar *prefix = nullptr;
  const xmlChar *localName = nullptr;
  long line = 0;  // of its start tag
  bool escaped = false;
  host::Tree tree;
  std::string run;
  bool sawText = false;
  bool hasElementChild = false;

  // "element <Name>"
  std::string label() const {
    return "element <" + (prefix ? std::string(view(prefix)) + ":" : "") +
           std::string(view(localName)) + ">";
  }
  [[noreturn]] void fail(const std::string &what) const { throw InputError(label() + what, line); }

  std::u16string wide(std::string_view utf8) const {
    try {
      return fromUtf8(utf8);
    } catch (const std::invalid_argument &) {
      fail(" holds text that is not UTF-8");
    }
  }

  std::u16string unescape(std::u16string_view text) const {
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
      fail(
          " is marked escaped=\"true\" but holds a backslash that is neither \\\\ nor \\u and "
          "four hex digits");
    }
    return plain;
  }

  std::u16string text(std::string_view utf8) const {
    return escaped ? unescape(wide(utf8)) : wide(utf8);
  }

  // Text between child elements is an unnamed value element, unless it is layout alone.
  // True when it made one.
  bool endRun() {
    const bool made = sawText && !isLayout(run);
    if (made) {
      host::Tree value;
      value.type = ELEMENT_TYPE_VALUE;
      value.value = text(run);
      tree.children.push_back(std::move(value));
    }
    run.clear();
    sawText = false;
    return made;
  }

  // An element with no child element is a name-value element when it holds text.
  host::Tree finish() {
    if (!hasElementChild) {
      if (sawText) {
        tree.type = host::ELEMENT_TYPE_NAME_VALUE;
        tree.value = text(run);
      }
    } else {
      endRun();
    }
    return std::move(tree);
  }
};

// The SAX2 callbacks' state. An exception may not cross libxml2's C frames: a callback
// keeps the first fault and stops the parser, and the reader throws it afterwards.
class TreeBuilder {
 public:
  TreeBuilder(xmlParserCtxt *parser, std::size_t maxElements)
      : parser_(parser), maxElements_(maxElements) {
    open_.reserve(16);
  }

  std::optional<InputError> fault;
  std::optional<host::Tree> root;

  static void startElement(void *self, const xmlChar *localName, const xmlChar *prefix,
                           const xmlChar *uri, int namespaceCount, const xmlChar **,
                           int attributeCount, int, const xmlChar **attributes) {
    static_cast<TreeBuilder *>(self)->guard([&](TreeBuilder &builder) {
      builder.open(localName, prefix, uri, namespaceCount, attributeCount, attributes);
    });
  }
  static void endElement(void *self, const xmlChar *, const xmlChar *, const xmlChar *) {
    static_cast<TreeBuilder *>(self)->guard([](TreeBuilder &builder) { builder.close(); });
  }
  static void characters(void *self, const xmlChar *text, int length) {
    static_cast<TreeBuilder *>(self)->guard([&](TreeBuilder &builder) {
      if (builder.open_.empty()) return;
      OpenElement &element = builder.open_.back();
      element.run.append(reinterpret_cast<const char *>(text), static_cast<std::size_t>(length));
      element.sawText = true;
    });
  }
  static void reference(void *self, const xmlChar *) {
    static_cast<TreeBuilder *>(self)->guard([](TreeBuilder &builder) {
      if (builder.open_.empty()) return;
      throw InputError(builder.open_.back().label() + " holds content that a message cannot hold",
                       builder.line());
    });
  }
  static void internalSubset(void *self, const xmlChar *, const xmlChar *, const xmlChar *) {
    static_cast<TreeBuilder *>(self)->guard([](TreeBuilder &builder) {
      throw InputError("a document type declaration has no place in a message", builder.line());
    });
  }

 private:
  template <typename Step>
  void guard(Step step) noexcept {
    if (fault) return;
    try {
      step(*this);
      return;
    } catch (const InputError &error) {
      fault = error;
    } catch (const std::bad_alloc &) {
      fault = InputError("too large to read into the memory there is");
    } catch (const std::exception &error) {
      fault = InputError(std::string("cannot be read: ") + error.what());
    }
    xmlStopParser(parser_);
  }

  long line() const { return xmlSAX2GetLineNumber(parser_); }

  // Elements made so far, text elements between children included.
  void count() {
    if (++elements_ > maxElements_) throw InputError(elementLimitText(maxElements_), line());
  }

  void open(const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri, int namespaceCount,
            int attributeCount, const xmlChar **attributes) {
    // libxml2 is told to take huge names and texts, and with them deeper documents: the
    // depth is bounded here.
    if (open_.size() >= MAX_MESSAGE_DEPTH)
      throw InputError("elements nested more than " + std::to_string(MAX_MESSAGE_DEPTH) +
                           " deep; a message holds fewer levels",
                       line());
    count();
    OpenElement element;
    element.line = line();
    const std::string_view name = view(localName);
    element.prefix = prefix;
    element.localName = localName;
    if (uri != nullptr || prefix != nullptr || namespaceCount > 0)
      element.fail(" uses an XML namespace, which a message cannot hold");
    std::optional<std::string> escapedName;
    for (int i = 0; i < attributeCount; ++i) {
      const xmlChar **attribute = attributes + 5 * i;  // name, prefix, URI, value, value end
      const std::string_view attributeName = view(attribute[0]);
      const std::string value(reinterpret_cast<const char *>(attribute[3]),
                              static_cast<std::size_t>(attribute[4] - attribute[3]));
      const bool plain = attribute[1] == nullptr && attribute[2] == nullptr;
      if (plain && attributeName == ESCAPED_ATTRIBUTE) {
        if (value != "true" && value != "false")
          element.fail(": escaped must be \"true\" or \"false\"");
        element.escaped = value == "true";
      } else if (plain && attributeName == NAME_ATTRIBUTE && name == ESCAPE_ELEMENT) {
        escapedName = value;
      } else {
        element.fail(" has the attribute \"" + std::string(attributeName) +
                     "\"; a message element takes none but escaped=\"true\", and name=\"...\" "
                     "on <_>");
      }
    }
    element.tree.name = escapedName ? element.text(*escapedName) : element.wide(name);
    if (!open_.empty()) {
      if (open_.back().endRun()) count();
      open_.back().hasElementChild = true;
    }
    open_.push_back(std::move(element));
  }

  void close() {
    if (open_.empty()) return;
    if (open_.back().hasElementChild && open_.back().endRun()) count();
    host::Tree tree = open_.back().finish();
    open_.pop_back();
    if (open_.empty()) {
      root = std::move(tree);
    } else {
      open_.back().tree.children.push_back(std::move(tree));
    }
  }

  xmlParserCtxt *parser_;
  std::vector<OpenElement> open_;  // at most MAX_MESSAGE_DEPTH
  std::size_t elements_ = 0;
  std::size_t maxElements_;
};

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

// This thread's parser, with the callbacks of TreeBuilder alone: no document tree is built,
// nothing is loaded, no entity expanded.
class KeptParser {
 public:
  xmlParserCtxt *take() {
    if (!parser_) {
      parser_.reset(xmlNewParserCtxt());
      if (!parser_) throw std::bad_alloc();
      read_ = 0;
    }
    xmlSAXHandler &sax = *parser_->sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &TreeBuilder::startElement;
    sax.endElementNs = &TreeBuilder::endElement;
    sax.characters = &TreeBuilder::characters;
    sax.ignorableWhitespace = &TreeBuilder::characters;
    sax.cdataBlock = &TreeBuilder::characters;
    sax.reference = &TreeBuilder::reference;
    sax.internalSubset = &TreeBuilder::internalSubset;
    return parser_.get();
  }
  // After a read of `bytes`, whatever its outcome.
  void done(std::size_t bytes) noexcept {
    read_ += bytes;
    if (read_ >= KEPT_PARSER_BYTES) parser_.reset();
  }

 private:
  Parser parser_;
  std::size_t read_ = 0;
};

// Hands the thread's parser back after a read, also when the read throws.
class ParserLoan {
 public:
  ParserLoan(KeptParser &kept, std::size_t bytes) : kept_(kept), bytes_(bytes) {}
  ~ParserLoan() { kept_.done(bytes_); }
  ParserLoan(const ParserLoan &) = delete;
  ParserLoan &operator=(const ParserLoan &) = delete;

 private:
  KeptParser &kept_;
  std::size_t bytes_;
};

// What xmlCtxtReadMemory does, over the document where it lies: that copies the document
// into a buffer that the parser then tries to grow at every few characters of a small
// message (half of libxml2's parse of one), where a static buffer is whole from the start.
xmlDoc *readInPlace(xmlParserCtxt *parser, std::string_view document, int options) {
  xmlCtxtReset(parser);
  xmlParserInputBuffer *input = xmlParserInputBufferCreateStatic(
      document.data(), static_cast<int>(document.size()), XML_CHAR_ENCODING_NONE);
  if (!input) throw std::bad_alloc();
  xmlParserInput *stream = xmlNewIOInputStream(parser, input, XML_CHAR_ENCODING_NONE);
  if (!stream) {
    xmlFreeParserInputBuffer(input);
    throw std::bad_alloc();
  }
  inputPush(parser, stream);
  xmlCtxtUseOptions(parser, options);
  xmlParseDocument(parser);
  xmlDoc *tree = parser->myDoc;
  parser->myDoc = nullptr;
  if (tree && !parser->wellFormed) {
    xmlFreeDoc(tree);
    tree = nullptr;
  }
  return tree;
}

}  // namespace

host::Tree readXmlMessage(std::string_view document, std::size_t maxElements) {
  if (document.size() > static_cast<std::size_t>(INT_MAX)) throw InputError("document too large");
  // libxml2 makes no parser for no text at all.
  if (document.empty()) throw InputError("malformed XML: the document is empty", 1);
  thread_local KeptParser kept;
  FirstError firstError;
  xmlParserCtxt *parser = kept.take();
  const ParserLoan loan(kept, document.size());
  TreeBuilder builder(parser, maxElements);
  // The reset that starts a read leaves the callbacks' state pointer as it is.
  parser->userData = &builder;
  // No network, no entity expansion, no DTD loading: a message file is data, never a fetch.
  // Names and texts of any length (libxml2 stops at 50,000 characters a name otherwise, where
  // a message's names may be longer): the document's size bounds them, the callbacks its
  // depth and its elements, and no entity is ever expanded.
  const Document tree(
      readInPlace(parser, document,
                  XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_BIG_LINES | XML_PARSE_HUGE));
  if (builder.fault) throw *builder.fault;
  if (!parser->wellFormed || !builder.root) {
    // libxml2 stops at the same depth as the runner's limit (it is its default).
    if (firstError.message.starts_with("Excessive depth"))
      throw InputError("elements nested more than " + std::to_string(MAX_MESSAGE_DEPTH) +
                           " deep; a message holds fewer levels",
                       firstError.line);
    std::string message = firstError.message.empty() ? "not an XML document" : firstError.message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    // libxml2 puts the bytes it stopped at on a line of their own: one line here.
    for (std::size_t at = message.find('\n'); at != std::string::npos; at = message.find('\n', at))
      message.replace(at, 1, "; ");
    if (builder.root || !firstError.message.empty())
      throw InputError("malformed XML: " + message, firstError.line);
    throw InputError("the document has no element");
  }
  return std::move(*builder.root);
}

}  // namespace ostrel::run
