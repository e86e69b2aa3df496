// The options of one message's search as the node takes them from its attributes: one rule for
// the module, which reads its attribute snapshot, and for the runner, which reads its settings.
#pragma once

#include <cstdint>

#include "plugin/ostrel_node.h"
#include "rules/server_list.h"

namespace ostrel {

// How the attributes are read: a text as the node copies it for one message (narrow, in the
// encoding it goes to the directory in), an integer attribute as the node reads its text.
struct AttributeReader {
  const char *(*text)(const void *context, NodeAttribute attribute);
  int32_t (*number)(const void *context, NodeAttribute attribute);
  const void *context;
};

struct PlanOptions {
  int scope = 0;  // LDAP_SCOPE_SUBTREE, LDAP_SCOPE_ONELEVEL or LDAP_SCOPE_BASE
  int sizeLimit = 0;
  int pageSize = 0;
  bool rangeRetrieval = false;
  BindMethodValue bindMethod = BIND_METHOD_DEFAULT;
  ServerOrder serverOrder = SERVER_ORDER_FIRST;
  bool base64Binary = false;
  bool includeDn = false;
  bool identifierText = false;
  // False when an option holds a value that the node does not know: the message then goes to
  // "failure" without a search; `invalidOption` is the first such option.
  bool valid = true;
  NodeAttribute invalidOption = NODE_ATTRIBUTE_COUNT;
};

// Reads the options; `encodingKnown` is false for a TextEncoding that the node does not know,
// which makes them not valid too.
void readPlanOptions(const AttributeReader &reader, bool encodingKnown, PlanOptions &options);

}  // namespace ostrel
