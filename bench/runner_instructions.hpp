// ostrel-run's cost per message against the node's: what a batch run adds to each lookup.
#pragma once

#include "bench/measurements.hpp"

namespace ostrel::bench {

// Runs ostrel-run under callgrind on messages that search as the node's own row does, with
// XML and with JSON (the exact form) in and out, and adds a row for each against
// `nodePerMessage`, the node's instructions per message in its worker.
void measureRunnerInstructions(const Bench &bench, double nodePerMessage, Report &report);

}  // namespace ostrel::bench
