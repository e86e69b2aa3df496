// The host's log, as the interface operations write it.
#pragma once

#include "host/host.hpp"

namespace ostrel::host {

// Keeps the entry and hands it to the sink, if one is set, on the calling thread.
void writeLog(LogEntry entry);

}  // namespace ostrel::host
