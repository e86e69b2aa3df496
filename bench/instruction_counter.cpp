// Runs workers under callgrind and subtracts the totals of two run lengths.
#include "bench/instruction_counter.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "bench/callgrind_profile.hpp"

namespace ostrel::bench {
namespace {

// callgrind's total of instructions executed, from the "totals:" line of its output file.
long long callgrindTotal(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Whichever of the two labels comes first in the file decides the result. std::stoll skips the
    // blanks after the colon and stops at the first character that is not a digit, so "totals:
    // 1234" gives 1234.
    if (line.starts_with("totals:") || line.starts_with("summary:")) {
      return std::stoll(line.substr(line.find(':') + 1));
    }
  }
  throw std::runtime_error("no instruction total in " + file.string());
}

}  // namespace

InstructionCounter::InstructionCounter(std::filesystem::path self,
                                       std::filesystem::path outputDirectory)
    : self_(std::move(self)), outputDirectory_(std::move(outputDirectory)) {
  const auto cores = static_cast<std::ptrdiff_t>(std::thread::hardware_concurrency());
  // With 12 cores six runs go at once, and with 64 the clamp holds them to 8, the most this
  // semaphore type can count. One core, or a core count that is unknown and reported as 0, halves
  // to 0 and is raised to 1; with no slot at all every run would wait forever.
  slots_ =
      std::make_unique<std::counting_semaphore<8>>(std::clamp<std::ptrdiff_t>(cores / 2, 1, 8));
}

InstructionCounter::~InstructionCounter() {
  for (auto &[stem, pending] : pending_) {
    // The profile task itself waits for both runs, so this one wait covers all three. A profile
    // whose result has been fetched is no longer valid, and waiting on it would be undefined.
    if (pending.profile.valid()) pending.profile.wait();
  }
}

void InstructionCounter::start(const std::string &stem, const WorkerOptions &options, long shortRun,
                               long longRun) {
  // A std::map never moves its elements, so the profile task below can hold this reference while
  // later calls add other stems.
  Pending &added = pending_[stem];
  added.lengths[0] = shortRun;
  added.lengths[1] = longRun;
  for (int run = 0; run < 2; ++run) {
    WorkerOptions worker = options;
    worker.messages = added.lengths[run];
    const auto file =
        outputDirectory_ / (stem + "." + std::to_string(worker.messages) + "-messages");
    added.totals[run] = std::async(std::launch::async, [this, worker, file] {
      // The slot is taken inside the task, so start() returns at once and the queue forms among
      // the tasks' own threads.
      slots_->acquire();
      // The deleter hands the slot back on every way out, also when the worker or the reading of
      // its total throws; otherwise a failed run would shrink the pool for good.
      const std::unique_ptr<std::counting_semaphore<8>, void (*)(std::counting_semaphore<8> *)>
          release(slots_.get(), [](std::counting_semaphore<8> *held) { held->release(); });
      const auto out = file.string() + ".out";
      runWorkerProcess(self_, {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out},
                       worker, file.string() + ".log");
      return callgrindTotal(out);
    });
  }
  const auto run = [this, stem, lengths = added.lengths](int at) {
    return outputDirectory_ / (stem + "." + std::to_string(lengths[at]) + "-messages.out");
  };
  added.profile = std::async(std::launch::async, [this, &added, stem, run] {
    // wait() does not rethrow, so a failed run's error stays in its shared future for result(),
    // which asks for the totals before the profile and so reports the run's own error first.
    for (const auto &total : added.totals) total.wait();
    writePerMessageProfile(run(0), added.lengths[0], run(1), added.lengths[1],
                           outputDirectory_ / (stem + ".per-message.txt"));
  });
}

const InstructionCount &InstructionCounter::result(const std::string &stem) {
  // A stem already counted must be answered from here, since its profile future can be read only
  // once; finishAll() may well meet such stems.
  if (const auto done = counted_.find(stem); done != counted_.end()) return done->second;
  Pending &pending = pending_.at(stem);
  const long long shortTotal = pending.totals[0].get();
  const long long longTotal = pending.totals[1].get();
  pending.profile.get();
  // With runs of 100 and 1100 messages and totals of 5,000,000 and 25,000,000, this gives
  // 20,000,000 / 1000 = 20,000 per message; the 3,000,000 of start-up in both totals cancel out.
  // The two lengths must differ.
  return counted_[stem] = {
             static_cast<double>(longTotal - shortTotal) /
                 static_cast<double>(pending.lengths[1] - pending.lengths[0]),
             {{"messages", pending.lengths}, {"instructions", {shortTotal, longTotal}}}};
}

void InstructionCounter::finishAll() {
  for (const auto &[stem, pending] : pending_) result(stem);
}

}  // namespace ostrel::bench
