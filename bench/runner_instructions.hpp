// ostrel-run's cost per message against the node's: what a batch run adds to each lookup.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/measurements.hpp"

namespace ostrel::bench {

// The messages of one run in `work`: XML files in a folder, or one file of JSON lines (the
// exact form); message i searches lookup i modulo their number. Gives the runner's input.
std::filesystem::path writeRunnerMessages(const std::filesystem::path &work, bool xml,
                                          long messages, const std::vector<Lookup> &lookups);
// The runner's configuration in `work`, as the rig's node is set up, with `extra` lines.
std::filesystem::path writeRunnerConfig(const std::filesystem::path &work, const Bench &bench,
                                        const std::string &extra);

// Runs ostrel-run under callgrind on messages that search as the node's own row does, with
// XML and with JSON (the exact form) in and out, and adds a row for each against
// `nodePerMessage`, the node's instructions per message in its worker.
void measureRunnerInstructions(const Bench &bench, double nodePerMessage, Report &report);

}  // namespace ostrel::bench
