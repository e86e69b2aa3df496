// The search base and the filter of one message as the node chooses them: a template wins,
// filled from the message; else the element that a path names in the message; else the
// attribute's own text. One rule for the module, over the host's calls, and for the runner,
// over its copy of the message.
#pragma once

#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"
#include "rules/element_path.h"
#include "rules/template_expansion.h"
#include "rules/value_escaping.h"
#include "text/directory_encoding.h"
#include "text/text_conversion.h"

namespace ostrel {

// How a message is read. `elementValue` reads the value of the element that `path` names as
// the node reads an element attribute's: at most ELEMENT_VALUE_CAPACITY units into `value`
// (TEMPLATE_VALUE_UNITS units, terminated), giving TEMPLATE_ELEMENT_MISSING when there is no
// such element and TEMPLATE_OUT_OF_MEMORY when the walk could not be made. `placeholders`
// reads a template's placeholder whole.
struct MessageReader {
  TemplateOutcome (*elementValue)(void *context, const ElementPath &path, CciChar *value);
  TemplateValueLookup placeholders;
  void *context;
};

enum TextSource { FROM_ATTRIBUTE, FROM_ELEMENT, FROM_TEMPLATE };

// Where each text of one search comes from: the template, the element path and the
// attribute, by their place in the node's table.
struct TextAttributes {
  NodeAttribute templateText;
  NodeAttribute elementPath;
  NodeAttribute text;
};
inline constexpr TextAttributes SEARCHBASE_TEXTS = {SEARCHBASE_TEMPLATE, SEARCHBASE_ELEMENT,
                                                    SEARCHBASE};
inline constexpr TextAttributes FILTER_TEXTS = {FILTER_TEMPLATE, FILTER_ELEMENT, FILTER};

enum : size_t {
  // An element's value in the directory's encoding: at most three bytes a unit, and the
  // terminator.
  ELEMENT_TEXT_BYTES = 3 * static_cast<size_t>(ELEMENT_VALUE_CAPACITY) + 1,
};

struct PlannedText {
  const char *text = nullptr;  // the text the node sends; null when it could not be had
  NarrowCopy copy;             // holds `text` when it was filled from a template
  // Holds `text` when it was read from the message: a value the size of an element's needs
  // no allocation of its own. Nothing of it is set before it is written.
  char elementText[ELEMENT_TEXT_BYTES];
  TextSource source = FROM_ATTRIBUTE;
  // The attribute that gave it, or that could not (the template, or the element path when no
  // memory was left for the walk).
  NodeAttribute attribute = NODE_ATTRIBUTE_COUNT;
  TemplateOutcome filled = TEMPLATE_EXPANDED;  // how the template or the walk ended
  TemplateSpan problem{0, 0};                  // where the template stopped

  PlannedText() = default;
  // `text` may point into the record itself: it stays where it was planned.
  PlannedText(const PlannedText &) = delete;
  PlannedText &operator=(const PlannedText &) = delete;
};

// The text of `attributes` for the message that `reader` reads: `templateText` filled when it
// is not null, escaped for `place`; else the element that `path` names, copied in `encoding`;
// else `attributeText`.
void planText(const MessageReader &reader, const TextAttributes &attributes,
              const CciChar *templateText, EscapePlace place, const ElementPath &path,
              const char *attributeText, DirectoryEncoding encoding, PlannedText &planned);

}  // namespace ostrel
