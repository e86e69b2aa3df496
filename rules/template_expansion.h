// Filter and search base templates: "{Path.To.Element}" replaced by that element's value.
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"
#include "rules/value_escaping.h"
#include "text/directory_encoding.h"
#include "text/text_conversion.h"

namespace ostrel {

enum TemplateOutcome {
  TEMPLATE_EXPANDED,
  TEMPLATE_MALFORMED,         // a "{" without its "}", or a "}" that is not doubled
  TEMPLATE_ELEMENT_MISSING,   // a placeholder whose path names no element
  TEMPLATE_TOO_LONG,          // the result does not fit the caller's buffer
  TEMPLATE_OUT_OF_MEMORY,     // a copy that the lookup needed could not be made
  TEMPLATE_VALUE_UNREADABLE,  // the host could not give a placeholder's value whole
  TEMPLATE_UNSENDABLE,        // the filled text holds a unit that its encoding cannot send
};

// Where in a template the expansion stopped: the units of the placeholder (braces included)
// whose value could not be had, or the brace that is out of place.
struct TemplateSpan {
  size_t start;
  size_t length;
};

enum : int {
  TEMPLATE_VALUE_UNITS = ELEMENT_VALUE_CAPACITY + 1,  // a lookup's value buffer, with terminator
  TEMPLATE_PATH_BYTES = 256,  // the longest path a placeholder may hold, terminator included
};

// Finds the element that the dotted `path` names in the input message and fetches its
// character value into `value` (TEMPLATE_VALUE_UNITS units), its length in `*length` (a NUL
// within the value counts as a unit of it). Gives TEMPLATE_EXPANDED when it read one whole,
// or why not.
struct TemplateValueLookup {
  TemplateOutcome (*fetch)(void *context, const char *path, CciChar *value, size_t *length);
  void *context;
};

// Expands `text` into `result` (`capacity` units, terminator included): literal text as it
// stands, "{{" and "}}" as single braces, and each "{Path}" as the value that `lookup` gives
// for that path, escaped for `place`. A path is narrow text with the rules of the element
// paths; one that holds a unit above 0x00FF names no element. The first problem ends the
// expansion and is its outcome, and where it stands goes into `*problem` when one is given;
// `result` then holds no meaning.
TemplateOutcome expandTemplate(const CciChar *text, EscapePlace place,
                               const TemplateValueLookup &lookup, CciChar *result, size_t capacity,
                               TemplateSpan *problem = nullptr);

// A search base or filter filled from `templateText` as the node sends it: expanded into at
// most FILLED_TEMPLATE_CAPACITY units, then copied in `encoding` into `*filled`. Anything but
// TEMPLATE_EXPANDED leaves `*filled` empty, and the message goes to "failure" without a search.
TemplateOutcome fillSearchText(const CciChar *templateText, EscapePlace place,
                               const TemplateValueLookup &lookup, DirectoryEncoding encoding,
                               NarrowCopy *filled, TemplateSpan *problem = nullptr);

}  // namespace ostrel
