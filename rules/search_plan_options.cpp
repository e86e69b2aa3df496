// Scope, size limit, pages, ranges, the bind method and the result's shape, from the attributes.
#include "rules/search_plan_options.h"

#include "rules/integer_text.h"
#include "rules/option_values.h"

namespace ostrel {

namespace {

// The first refusal sets `invalidOption` while `valid` is still true; later ones find it false and
// leave the attribute as it is.
void refuse(PlanOptions &options, NodeAttribute attribute) {
  if (options.valid) options.invalidOption = attribute;
  options.valid = false;
}

}  // namespace

// A refusal does not end the reading: the remaining options are still filled in. The order of the
// checks decides which attribute is reported when several are wrong, with the encoding ahead of
// the rest.
void readPlanOptions(const AttributeReader &reader, bool encodingKnown, PlanOptions &options) {
  options = PlanOptions();
  if (!encodingKnown) refuse(options, TEXT_ENCODING);
  const auto text = [&](NodeAttribute attribute) { return reader.text(reader.context, attribute); };
  const auto number = [&](NodeAttribute attribute) {
    return reader.number(reader.context, attribute);
  };
  if (!scopeOfValue(optionValueIndex(text(SCOPE), SCOPE_VALUES, SCOPE_VALUE_COUNT), &options.scope))
    refuse(options, SCOPE);
  const int binary =
      optionValueIndex(text(BINARY_VALUES), BINARY_VALUES_VALUES, BINARY_VALUES_VALUE_COUNT);
  options.base64Binary = binary == BINARY_VALUES_BASE64;
  // An index equal to the count stands for a text that matches no known value.
  if (binary == BINARY_VALUES_VALUE_COUNT) refuse(options, BINARY_VALUES);
  const int bindMethod =
      optionValueIndex(text(BIND_METHOD), BIND_METHOD_VALUES, BIND_METHOD_VALUE_COUNT);
  if (bindMethod == BIND_METHOD_VALUE_COUNT) refuse(options, BIND_METHOD);
  // After a refusal this holds the count, which is no bind method, so `valid` must be checked
  // before it is used.
  options.bindMethod = static_cast<BindMethodValue>(bindMethod);
  if (!serverOrderOfValue(
          optionValueIndex(text(SERVER_ORDER), SERVER_ORDER_VALUES, SERVER_ORDER_VALUE_COUNT),
          &options.serverOrder))
    refuse(options, SERVER_ORDER);
  options.sizeLimit = countOrNone(number(SIZE_LIMIT));
  options.pageSize = countOrNone(number(PAGE_SIZE));
  // Any number but 0 switches the option on.
  options.rangeRetrieval = number(RANGE_RETRIEVAL) != 0;
  options.includeDn = number(INCLUDE_DN) != 0;
  options.identifierText = number(IDENTIFIER_TEXT) != 0;
}

}  // namespace ostrel
