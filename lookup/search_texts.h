// The search base and the filter of one message: from a template, an element or an attribute.
#pragma once

#include "plugin/host_interface.h"
#include "rules/template_expansion.h"
#include "rules/value_escaping.h"
#include "text/directory_encoding.h"
#include "text/text_conversion.h"

namespace ostrel {

// The value of the element that `path` names in the input message, in `encoding` (held in
// `elementCopy`), or else `attributeText`. Null when a copy could not be made.
const char *chooseText(int *rc, CciMessage *input, const char *path, const char *attributeText,
                       DirectoryEncoding encoding, NarrowCopy &elementCopy);

// The text built from `templateText`, each placeholder's value escaped for `place`, in
// `encoding`. Null when it cannot be built whole (a missing element, an unclosed brace, a
// result longer than FILLED_TEMPLATE_CAPACITY, no memory): the message then goes to "failure"
// without a search, and `*why` and `*problem` say what stopped it, and where.
NarrowCopy expandSearchText(int *rc, CciMessage *input, const CciChar *templateText,
                            EscapePlace place, DirectoryEncoding encoding, TemplateOutcome *why,
                            TemplateSpan *problem);

}  // namespace ostrel
