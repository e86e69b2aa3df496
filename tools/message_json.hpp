// Messages as JSON, the exact form: every element with its name, type, value and children.
//
//   {"name": "Root", "type": "name", "value": null, "children": [ ... ]}
//
// The type is "name", "value" or "name-value" for the host's three kinds of element, and the
// number itself for any other. A name or a value is a string; one that holds a lone
// surrogate, which UTF-8 and so JSON text cannot carry, is an array of its UTF-16 code units.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "tools/message_limits.hpp"
#include "tools/text_sink.hpp"

namespace ostrel::host {
class MessageView;
}

namespace ostrel::run {

// Throws InputError (with the line, counted within `text`) for text that is not a message,
// or one of more than `maxElements` elements.
host::Tree readJsonMessage(std::string_view text,
                           std::size_t maxElements = DEFAULT_MAX_MESSAGE_ELEMENTS);
nlohmann::ordered_json jsonOfMessage(const host::Tree &tree);
// The same JSON text as jsonOfMessage's dump(indent), written to `out` as it is made, from a
// tree or from the host's message in place: compact for a negative `indent`. The caller
// finishes `out`.
void writeJsonMessage(TextSink &out, const host::Tree &tree, int indent = -1);
void writeJsonMessage(TextSink &out, const host::MessageView &message, int indent = -1);

}  // namespace ostrel::run
