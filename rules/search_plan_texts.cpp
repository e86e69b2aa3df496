// The choice between a template, an element of the message and an attribute, made once.
#include "rules/search_plan_texts.h"

#include "text/wide_text.h"

namespace ostrel {

static_assert(ELEMENT_TEXT_BYTES >= 3 * (size_t{TEMPLATE_VALUE_UNITS} - 1) + 1,
              "an element's value fits its copy in either encoding");

void planText(const MessageReader &reader, const TextAttributes &attributes,
              const CciChar *templateText, EscapePlace place, const ElementPath &path,
              const char *attributeText, DirectoryEncoding encoding, PlannedText &planned) {
  if (templateText != nullptr) {
    planned.source = FROM_TEMPLATE;
    planned.attribute = attributes.templateText;
    planned.filled = fillSearchText(templateText, place, reader.placeholders, encoding,
                                    &planned.copy, &planned.problem);
    planned.text = planned.copy.get();
    return;
  }
  CciChar value[TEMPLATE_VALUE_UNITS];
  planned.filled = reader.elementValue(reader.context, path, value);
  switch (planned.filled) {
    case TEMPLATE_ELEMENT_MISSING:
      planned.source = FROM_ATTRIBUTE;
      planned.attribute = attributes.text;
      planned.filled = TEMPLATE_EXPANDED;
      planned.text = attributeText;
      return;
    case TEMPLATE_EXPANDED:
      planned.source = FROM_ELEMENT;
      planned.attribute = attributes.elementPath;
      // The reader terminates the value within its buffer; forced all the same, so that the
      // copy never outgrows its own.
      value[TEMPLATE_VALUE_UNITS - 1] = 0;
      directoryTextInto(planned.elementText, value, wideLength(value), encoding);
      planned.text = planned.elementText;
      return;
    default:
      planned.source = FROM_ELEMENT;
      planned.attribute = attributes.elementPath;
      planned.text = nullptr;
      return;
  }
}

}  // namespace ostrel
