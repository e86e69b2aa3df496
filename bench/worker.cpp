// Runs one side's cycles for a number of messages and reports its peak RSS on the way.
#include "bench/worker.hpp"

#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "bench/cycles.hpp"

namespace ostrel::bench {
namespace {

// VmHWM: the most resident memory this process has had, in KiB.
long peakResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The text after the six characters of the label looks like "    5120 kB"; std::stol skips the
    // leading blanks and stops at the unit, which gives 5120.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  // Also reached when the file cannot be opened, as the first getline then fails; a checkpoint
  // with -1 has no reading.
  return -1;
}

}  // namespace

int runWorker(const WorkerOptions &options) {
  const auto cycles =
      makeCycles(options.side, options.moduleFile, options.directory, options.lookups);
  nlohmann::json checkpoints = nlohmann::json::array();
  // One iterator walks the checkpoints, so they must be ascending, distinct and at least 1. With
  // {10, 5}, the 5 is never reported, and a repeated or zero entry holds back all that follow it.
  auto nextCheckpoint = options.checkpoints.begin();
  for (long message = 0; message < options.messages; ++message) {
    cycles->run(static_cast<std::size_t>(message));
    // The index is zero-based: checkpoint 100 is read once the cycle for message 99 has returned.
    if (nextCheckpoint != options.checkpoints.end() && message + 1 == *nextCheckpoint) {
      checkpoints.push_back({{"messages", *nextCheckpoint}, {"peak_rss_kib", peakResidentKib()}});
      ++nextCheckpoint;
    }
  }
  std::cout << nlohmann::json{{"side", options.side},
                              {"messages", options.messages},
                              {"checkpoints", checkpoints}}
                   .dump()
            << std::endl;
  return 0;
}

std::vector<std::string> workerArguments(const std::filesystem::path &self,
                                         const WorkerOptions &options) {
  std::vector<std::string> arguments{self.string(), "worker",
                                     "--module",    options.moduleFile.string(),
                                     "--side",      options.side,
                                     "--messages",  std::to_string(options.messages),
                                     "--server",    options.directory.server,
                                     "--port",      std::to_string(options.directory.port),
                                     "--bind-dn",   options.directory.bindDn};
  // One option per checkpoint, in the order given, which runWorker's single pass relies on.
  for (const long checkpoint : options.checkpoints) {
    arguments.insert(arguments.end(), {"--checkpoint", std::to_string(checkpoint)});
  }
  // A lookup travels as one argument, its base and filter parted by a tab.
  for (const auto &lookup : options.lookups) {
    arguments.insert(arguments.end(), {"--lookup", lookup.base + "\t" + lookup.filter});
  }
  return arguments;
}

std::string runWorkerProcess(const std::filesystem::path &self,
                             const std::vector<std::string> &tool, const WorkerOptions &options,
                             const std::filesystem::path &errorFile, const Environment &extra) {
  // The tool's words come first, so the worker's whole command line becomes the tool's arguments;
  // with no tool, the command starts at `self`.
  auto command = tool;
  const auto arguments = workerArguments(self, options);
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The password goes through the environment because command-line arguments show up in process
  // listings.
  Environment environment{std::string(PASSWORD_VARIABLE) + "=" + options.directory.password};
  environment.insert(environment.end(), extra.begin(), extra.end());
  const Finished finished = runToEnd(command, environment, errorFile);
  // A failed worker's output is dropped; the message points to the file with its standard error
  // instead.
  if (finished.exitCode != 0) {
    throw std::runtime_error("the " + options.side + " worker failed (exit " +
                             std::to_string(finished.exitCode) + "); see " + errorFile.string());
  }
  return finished.output;
}

}  // namespace ostrel::bench
