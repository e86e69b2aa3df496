// Messages as XML: the host's message tree read from and written to a UTF-8 document.
//
// The document element is the root element. An element with child elements is a name
// element; one holding only text is an element with a name and a value; text between child
// elements is an unnamed value element in its place (text of white space alone there is
// layout and is dropped). XML attributes carry the two escapes and nothing else:
//   <_ name="userCertificate;binary">  an element whose name is no XML name (or is empty);
//   escaped="true"                     in this element's name attribute and its own text,
//                                      \uXXXX is that UTF-16 code unit and \\ a backslash:
//                                      for what XML 1.0 cannot hold (control characters,
//                                      lone surrogates, U+FFFE, U+FFFF).
#pragma once

#include <string>
#include <string_view>

#include "host/host.hpp"
#include "tools/message_limits.hpp"
#include "tools/text_sink.hpp"

namespace ostrel::host {
class MessageView;
}

namespace ostrel::run {

// Throws InputError, with the line where one is known, for a document that is not a message
// or one of more than `maxElements` elements. Names and texts are read whatever their length:
// the size of the document bounds them.
host::Tree readXmlMessage(std::string_view document,
                          std::size_t maxElements = DEFAULT_MAX_MESSAGE_ELEMENTS);
// The document without an XML declaration (UTF-8 is the default), indented, ending in a newline.
std::string writeXmlMessage(const host::Tree &tree);
// The same document written to `out` as it is made, from a tree or from the host's message in
// place; the caller finishes `out`.
void writeXmlMessage(TextSink &out, const host::Tree &tree);
void writeXmlMessage(TextSink &out, const host::MessageView &message);

}  // namespace ostrel::run
