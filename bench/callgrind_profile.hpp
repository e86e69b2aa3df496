// Where the instructions of one message go: two callgrind runs of different lengths,
// subtracted function by function, so that start-up drops out.
#pragma once

#include <filesystem>

namespace ostrel::bench {

// Writes to `profile` the functions that cost instructions per message, most costly first,
// from the outputs of a run of `shortMessages` and one of `longMessages`. False when
// callgrind_annotate could not read them.
bool writePerMessageProfile(const std::filesystem::path &shortRun, long shortMessages,
                            const std::filesystem::path &longRun, long longMessages,
                            const std::filesystem::path &profile);

}  // namespace ostrel::bench
