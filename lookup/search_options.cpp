// Scope, requested attributes, size limit and the result's shape, from the attribute texts.
#include "lookup/search_options.h"

#include <cstring>

#include "rules/option_values.h"
#include "rules/search_plan_options.h"

namespace ostrel {

namespace {

const char *snapshotText(const void *context, NodeAttribute attribute) {
  return static_cast<const AttributeSnapshot *>(context)->text(attribute);
}
int32_t snapshotNumber(const void *context, NodeAttribute attribute) {
  return static_cast<const AttributeSnapshot *>(context)->number(attribute);
}

}  // namespace

void readSearchOptions(const AttributeSnapshot &snapshot, SearchOptions &options) {
  PlanOptions plan;
  readPlanOptions(AttributeReader{snapshotText, snapshotNumber, &snapshot}, snapshot.encodingKnown,
                  plan);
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
  options.results.encoding = snapshot.encoding;
  // The snapshot's values may be shared with other evaluations, so "Attributes" is split in a
  // copy of the options' own; a list without any name asks for all.
  const char *list = snapshot.text(ATTRIBUTES);
  std::memcpy(options.attributeList, list, std::strlen(list) + 1);
  const size_t names =
      splitAttributeNames(options.attributeList, options.attributeNames, MOST_REQUESTED_ATTRIBUTES);
  options.attributes = names == 0 ? nullptr : options.attributeNames;
}

}  // namespace ostrel
