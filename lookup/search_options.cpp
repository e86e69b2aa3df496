// Scope, requested attributes, size limit and the result's shape, from the attribute texts.
#include "lookup/search_options.h"

#include <cstring>

#include "rules/option_values.h"

namespace ostrel {

namespace {

void refuseOption(SearchOptions &options, NodeAttribute attribute) {
  if (options.valid) options.invalidOption = attribute;
  options.valid = false;
}

}  // namespace

void readSearchOptions(const AttributeSnapshot &snapshot, SearchOptions &options) {
  options.valid = true;
  options.invalidOption = NODE_ATTRIBUTE_COUNT;
  if (!snapshot.encodingKnown) refuseOption(options, TEXT_ENCODING);
  if (!scopeOfValue(optionValueIndex(snapshot.text(SCOPE), SCOPE_VALUES, SCOPE_VALUE_COUNT),
                    &options.scope))
    refuseOption(options, SCOPE);
  const int binary = optionValueIndex(snapshot.text(BINARY_VALUES), BINARY_VALUES_VALUES,
                                      BINARY_VALUES_VALUE_COUNT);
  options.results.base64Binary = binary == BINARY_VALUES_BASE64;
  if (binary == BINARY_VALUES_VALUE_COUNT) refuseOption(options, BINARY_VALUES);
  int bindMethod =
      optionValueIndex(snapshot.text(BIND_METHOD), BIND_METHOD_VALUES, BIND_METHOD_VALUE_COUNT);
  if (bindMethod == BIND_METHOD_VALUE_COUNT) refuseOption(options, BIND_METHOD);
  options.bindMethod = static_cast<BindMethodValue>(bindMethod);
  // The snapshot's values may be shared with other evaluations, so "Attributes" is split in a
  // copy of the options' own; a list without any name asks for all.
  const char *list = snapshot.text(ATTRIBUTES);
  std::memcpy(options.attributeList, list, std::strlen(list) + 1);
  const size_t names =
      splitAttributeNames(options.attributeList, options.attributeNames, MOST_REQUESTED_ATTRIBUTES);
  options.attributes = names == 0 ? nullptr : options.attributeNames;
  options.sizeLimit = snapshot.count(SIZE_LIMIT);
  options.pageSize = snapshot.count(PAGE_SIZE);
  options.rangeRetrieval = snapshot.number(RANGE_RETRIEVAL) != 0;
  options.results.includeDn = snapshot.number(INCLUDE_DN) != 0;
  options.results.identifierText = snapshot.number(IDENTIFIER_TEXT) != 0;
  options.results.encoding = snapshot.encoding;
}

}  // namespace ostrel
