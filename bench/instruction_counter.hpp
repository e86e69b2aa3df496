// Client instructions per message of one side, counted in worker processes under callgrind.
#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <semaphore>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/worker.hpp"

namespace ostrel::bench {

struct InstructionCount {
  double perMessage = 0;
  nlohmann::json detail;  // both run lengths and their totals
};

// Each count is two runs of one side's worker, of different lengths, whose difference per
// message leaves start-up out. Counts do not depend on what else runs, so the runs go side
// by side, a few at a time: up to half the machine's cores, so that a small machine is not
// swamped.
class InstructionCounter {
 public:
  // Programs that the worker runs as (`self`) and the folder of its files.
  InstructionCounter(std::filesystem::path self, std::filesystem::path outputDirectory);
  // Waits for any runs and profiles still going, so that none outlives what they use.
  ~InstructionCounter();
  InstructionCounter(const InstructionCounter &) = delete;
  InstructionCounter &operator=(const InstructionCounter &) = delete;

  // Starts both runs of `options` (its own message count is replaced by the two lengths);
  // `stem` names the count and its files, "STEM.N-messages.out" beside the results.
  void start(const std::string &stem, const WorkerOptions &options, long shortRun, long longRun);
  // Waits for the count of `stem`, writes its profile (STEM.per-message.txt) and gives it.
  // Throws when a run failed.
  const InstructionCount &result(const std::string &stem);
  // The same for every count started, so that each leaves its profile.
  void finishAll();

 private:
  struct Pending {
    long lengths[2];
    std::shared_future<long long> totals[2];
    std::future<void> profile;  // written once both runs are done, beside the others
  };
  std::filesystem::path self_;
  std::filesystem::path outputDirectory_;
  std::unique_ptr<std::counting_semaphore<8>> slots_;
  std::map<std::string, Pending> pending_;
  std::map<std::string, InstructionCount> counted_;
};

}  // namespace ostrel::bench
