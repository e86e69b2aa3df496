// The suite's child side: a run of one side's cycles in a process of its own, so that
// valgrind can watch it and its peak memory is its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/directory_data.hpp"
#include "bench/module_rig.hpp"
#include "bench/subprocess.hpp"

namespace ostrel::bench {

struct WorkerOptions {
  std::filesystem::path moduleFile;
  std::string side;  // one of SIDE_NAMES
  long messages = 0;
  std::vector<long> checkpoints;  // peak RSS is read after these many messages
  DirectoryAddress directory;     // the password comes from OSTREL_BENCH_PASSWORD
  std::vector<Lookup> lookups;
};

// The environment variable through which the password reaches workers and peers.
inline constexpr const char *PASSWORD_VARIABLE = "OSTREL_BENCH_PASSWORD";

// Runs the cycles and prints one JSON line: the messages run and the peak RSS in KiB at
// each checkpoint. Returns the exit code.
int runWorker(const WorkerOptions &options);

// The arguments that make this program a worker with these options (the password excluded).
std::vector<std::string> workerArguments(const std::filesystem::path &self,
                                         const WorkerOptions &options);

// Runs `self` as a worker under `tool` (empty: directly), with its standard error in
// `errorFile`, the options' password and `extra` in its environment; gives its standard
// output. Throws when the worker fails.
std::string runWorkerProcess(const std::filesystem::path &self,
                             const std::vector<std::string> &tool, const WorkerOptions &options,
                             const std::filesystem::path &errorFile, const Environment &extra = {});

}  // namespace ostrel::bench
