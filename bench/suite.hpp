// The whole benchmark run: the directory, the checks that both sides do the same work, the
// measurements, and the table, JSON and plot they leave.
#pragma once

#include "bench/report.hpp"
#include "bench/settings.hpp"

namespace ostrel::bench {

// Throws when the directory cannot be started or the two sides do not read the same entries.
Report runSuite(const Settings &settings);

}  // namespace ostrel::bench
