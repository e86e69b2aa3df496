// The node's enumerated options and TLS files checked before any message: a value the node does
// not know, or a file it cannot read, would send every message to "failure", so the runner
// refuses it at the start instead.
#pragma once

#include <string>

#include "plugin/ostrel_node.h"
#include "tools/node_config.hpp"

namespace ostrel::run {

// The known values by name, the default's empty text left out: "sub, one, base".
std::string choicesText(const AttributeChoices &choices);

// Throws ConfigError naming where the setting came from, the attribute, the value and the
// values that it takes, for an enumerated option (a row with known values) that holds a value
// the node does not know; and naming the file and the system's reason for a ClientCertificate,
// ClientKey or CACertificates that cannot be read. An empty value passes.
void checkOptionValue(const Setting &setting, const NodeAttributeRow &row);

}  // namespace ostrel::run
