// The node's enumerated options checked before any message: a value the node does not know
// would send every message to "failure", so the runner refuses it at the start instead.
#pragma once

#include "host/node_settings.hpp"
#include "tools/node_config.hpp"

namespace ostrel::run {

// Throws ConfigError naming the attribute, the value and the values that it takes, for the
// first of Scope, TextEncoding, BinaryValues and BindMethod that holds a value the node does
// not know, and naming the file for a ClientCertificate, ClientKey or CACertificates that
// cannot be read. An attribute that is not set passes.
void checkOptionValues(const host::NodeSettings &settings);

}  // namespace ostrel::run
