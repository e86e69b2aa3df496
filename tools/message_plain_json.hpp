// Messages as plain JSON, the form a person writes and jq reads:
//
//   {"Request": {"User": "jose", "Tags": ["a", "b"]}}
//
// Both ways an object is a name element whose members are its children, in order; a string
// is a name-value element holding it (a number or a boolean, read, holds its text as
// written); an array stands for one child per item, each with the member's name; null is a
// name element with no children ({} reads as the same). The top object is the root element,
// named as the reader is told ("Root" by default); its name is not written.
//
// Along the node's results path (SearchResultsRoot) the entries have a form of their own:
// the results element is an object whose member "Entry" is an array of entries, empty when
// none was found; an entry is an object of its attributes, each an array of its values (a
// string, or {"base64": "..."} for a Base64Value), and "DN": "..." for the entry's name.
//
//   {"Directory": {"Entry": [{"DN": "uid=jdoe,...", "mail": ["jdoe@example.com"]}]}}
//
// What the writer writes reads back as the same tree. A tree that the form cannot express
// is refused, naming the element: unnamed value elements (text between elements), an
// element with both a value and children, types other than name and name-value, siblings of
// one name that other siblings part, texts with a lone surrogate. The exact form
// (message_json.hpp) holds all of these.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "tools/text_sink.hpp"

namespace ostrel::host {
class MessageView;
}

namespace ostrel::run {

struct PlainJsonShape {
  std::u16string rootName = u"Root";
  // The components of the results path after the first, which stands for the root; empty
  // when the results element is the root itself.
  std::vector<std::u16string> resultsPath;
};

// The components of a dotted path as the node walks it: the text before the first full
// stop stands for the root and is not kept.
std::vector<std::u16string> pathComponents(std::u16string_view dottedPath);

// Throws InputError (with the line, counted within `text`) for text that is not a message
// of this form, or one of more than `maxElements` elements.
host::Tree readPlainJsonMessage(std::string_view text, const PlainJsonShape &shape,
                                std::size_t maxElements);

// Thrown before anything is written, for a tree that this form cannot express.
struct PlainJsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The message as one JSON object, compact, or with `indent` spaces a level; to a sink as it
// is made, from a tree or from the host's message in place (the caller finishes the sink).
void writePlainJsonMessage(std::ostream &out, const host::Tree &tree, const PlainJsonShape &shape,
                           int indent = 0);
void writePlainJsonMessage(TextSink &out, const host::Tree &tree, const PlainJsonShape &shape,
                           int indent = 0);
void writePlainJsonMessage(TextSink &out, const host::MessageView &message,
                           const PlainJsonShape &shape, int indent = 0);

// A JSON string literal of UTF-8 text, quotes included; bytes that are not UTF-8 become
// U+FFFD.
std::string jsonString(std::string_view utf8);

}  // namespace ostrel::run
