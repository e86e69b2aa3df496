// The node's enumerated options read against their value tables (plugin/ostrel_node.h), and
// the list of attribute names in "Attributes".
#pragma once

#include <cstddef>

#include "plugin/host_interface.h"
#include "plugin/ostrel_node.h"
#include "rules/server_list.h"

namespace ostrel {

// The index of `text` among an option's `count` known values, or `count` when it is none of
// them. The values are ASCII, so a narrow copy matches unit for unit.
int optionValueIndex(const char *text, const char16_t *const *values, int count);
int optionValueIndex(const CciChar *text, const char16_t *const *values, int count);

// The libldap scope of a Scope value (LDAP_SCOPE_SUBTREE for the default); false for a value
// the node does not know.
bool scopeOfValue(int index, int *scope);

// The order of a ServerOrder value ("" and "list": the first server first); false for a value
// the node does not know.
bool serverOrderOfValue(int index, ServerOrder *order);

// A separator of the names in "Attributes": a comma or a blank.
bool isAttributeSeparator(char c);

// Splits `text` at its separators in place and points `names` at up to `most` of the names,
// in order, null after the last (`names` holds most + 1). Gives the count; none asks for all.
size_t splitAttributeNames(char *text, char **names, size_t most);

}  // namespace ostrel
