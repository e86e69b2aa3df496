// The XML form of a message as libxml2 writes a document of it: what the streaming writer
// must match byte for byte.
#pragma once

#include <string>

#include "host/host.hpp"

namespace ostrel::run::testing {

std::string xmlDocumentOf(const host::Tree &tree);

}  // namespace ostrel::run::testing
