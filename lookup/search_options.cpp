// Scope, requested attributes, size limit and the result's shape, from the attribute texts.
#include "lookup/search_options.h"

#include <cstring>

#include "rules/option_values.h"
#include "rules/search_plan_options.h"

namespace ostrel {

namespace {

// No option is the password, the one text that the shared values do not hold.
const char *valuesText(const void *context, NodeAttribute attribute) {
  return static_cast<const SharedAttributeValues *>(context)->text(attribute);
}
int32_t valuesNumber(const void *context, NodeAttribute attribute) {
  return static_cast<const SharedAttributeValues *>(context)->numbers[attribute];
}

}  // namespace

void readSearchOptions(const SharedAttributeValues &values, SearchOptions &options) {
  PlanOptions plan;
  readPlanOptions(AttributeReader{valuesText, valuesNumber, &values}, values.encodingKnown, plan);
  options.valid = plan.valid;
  options.invalidOption = plan.invalidOption;
  options.scope = plan.scope;
  options.bindMethod = plan.bindMethod;
  options.serverOrder = plan.serverOrder;
  options.sizeLimit = plan.sizeLimit;
  options.pageSize = plan.pageSize;
  options.rangeRetrieval = plan.rangeRetrieval;
  options.results.base64Binary = plan.base64Binary;
  options.results.includeDn = plan.includeDn;
  options.results.identifierText = plan.identifierText;
  options.results.encoding = values.encoding;
  // The values stay whole for whoever reads them next, so "Attributes" is split in a copy of
  // the options' own; a list without any name asks for all.
  const char *list = values.text(ATTRIBUTES);
  std::memcpy(options.attributeList, list, std::strlen(list) + 1);
  const size_t names =
      splitAttributeNames(options.attributeList, options.attributeNames, MOST_REQUESTED_ATTRIBUTES);
  options.attributes = names == 0 ? nullptr : options.attributeNames;
}

}  // namespace ostrel
