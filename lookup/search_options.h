// The node's search options (scope, attributes, size limit, the shape of the results), read
// from one evaluation's snapshot.
#pragma once

#include "lookup/attribute_snapshot.h"
#include "lookup/result_tree.h"
#include "rules/server_list.h"

namespace ostrel {

enum : int {
  // A name and a separator each, in the most characters that "Attributes" holds.
  MOST_REQUESTED_ATTRIBUTES = (textCapacity(NODE_ATTRIBUTES[ATTRIBUTES].kind) + 1) / 2,
};

struct SearchOptions {
  int scope;      // LDAP_SCOPE_SUBTREE, LDAP_SCOPE_ONELEVEL or LDAP_SCOPE_BASE
  int sizeLimit;  // 0: none of the node's own
  int pageSize;   // 0: the result asked for at once
  bool rangeRetrieval;
  BindMethodValue bindMethod;  // BIND_METHOD_DEFAULT (simple), _SIMPLE, _EXTERNAL or _GSSAPI
  ServerOrder serverOrder;
  // The attribute descriptions to ask for, null-terminated, pointing into `attributeList`;
  // null for all of them.
  char **attributes;
  char *attributeNames[MOST_REQUESTED_ATTRIBUTES + 1];
  char attributeList[snapshotTextBytes(NODE_ATTRIBUTES[ATTRIBUTES].kind)];  // split at each name
  ResultTreeOptions results;
  bool valid;                   // false when an option holds a value that the node does not know
  NodeAttribute invalidOption;  // the first such option, when not valid

  SearchOptions() = default;
  // `attributes` may point into the record itself.
  SearchOptions(const SearchOptions &) = delete;
  SearchOptions &operator=(const SearchOptions &) = delete;
};

// Reads the options from the node's values. A TextEncoding that the node does not know, or an
// option value it does not know, makes them not valid.
void readSearchOptions(const SharedAttributeValues &values, SearchOptions &options);

}  // namespace ostrel
