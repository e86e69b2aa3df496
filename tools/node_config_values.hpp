// What each of the node's attributes takes, by the kind its row in the node's table gives,
// checked for every setting before any message runs.
#pragma once

#include <string>

#include "plugin/ostrel_node.h"
#include "tools/node_config.hpp"

namespace ostrel::run {

// The row of the node's table that names `name`; null for a name the table lacks (a module
// of another version may enumerate more).
const NodeAttributeRow *attributeRow(const std::string &name);

// What a value of that kind may be, in the words of the errors: "0 or 1", "whole seconds
// from 0 (off) to 2147483647", "at most 127 characters".
std::string whatKindTakes(AttributeKind kind);

// Throws ConfigError, "ORIGIN: NAME takes WHAT, not "VALUE"", for a value that the kind of
// the setting's attribute does not take: a text longer than the node keeps, or an integer
// that is not an optional sign and decimal digits within the kind's range (0 or 1 only, for
// a switch). An empty value leaves the attribute unset, which is off for every integer.
void checkSettingValue(const Setting &setting);

}  // namespace ostrel::run
