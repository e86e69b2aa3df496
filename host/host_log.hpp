// The host's log, as the interface operations write it.
#pragma once

#include "host/host.hpp"

namespace ostrel::host {

// Keeps the entry and hands it to the sink, if one is set, on the calling thread. Throws
// std::bad_alloc when it cannot be kept.
void writeLog(const LogEntryView &entry);

}  // namespace ostrel::host
