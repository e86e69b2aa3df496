// The node's and the bare loop's message cycles, and the loops that time them.
#include "bench/cycles.hpp"

#include <chrono>
#include <stdexcept>

#include "bench/interleave.hpp"

namespace ostrel::bench {

ModuleCycles::ModuleCycles(ModuleRig &rig, const std::vector<Lookup> &lookups)
    : rig_(rig), inputs_(ModuleRig::inputs(lookups)) {}

void ModuleCycles::run(std::size_t message) {
  rig_.evaluate(inputs_[message % inputs_.size()].get());
}

BareTally ModuleCycles::inspect(std::size_t message) {
  return rig_.inspect(inputs_[message % inputs_.size()].get());
}

BareCycles::BareCycles(const DirectoryAddress &directory, std::vector<Lookup> lookups)
    : directory_(directory), lookups_(std::move(lookups)) {}

BareTally BareCycles::inspect(std::size_t message) {
  const Lookup &lookup = lookups_[message % lookups_.size()];
  BareTally tally{};
  if (bareCycle(directory_.server.c_str(), directory_.port, directory_.bindDn.c_str(),
                directory_.password.c_str(), lookup.base.c_str(), lookup.filter.c_str(),
                &tally) != 0) {
    throw std::runtime_error("the bare loop's bind or search failed for " + lookup.filter);
  }
  return tally;
}

void BareCycles::run(std::size_t message) { inspect(message); }

BareKeptCycles::BareKeptCycles(const DirectoryAddress &directory, std::vector<Lookup> lookups)
    : directory_(directory), lookups_(std::move(lookups)) {}

BareKeptCycles::~BareKeptCycles() {
  if (connection_ != nullptr) bareDisconnect(connection_);
}

BareTally BareKeptCycles::inspect(std::size_t message) {
  if (connection_ == nullptr) {
    connection_ = bareConnect(directory_.server.c_str(), directory_.port, directory_.bindDn.c_str(),
                              directory_.password.c_str());
    if (connection_ == nullptr) throw std::runtime_error("the kept bare loop could not bind");
  }
  const Lookup &lookup = lookups_[message % lookups_.size()];
  BareTally tally{};
  if (bareSearch(connection_, lookup.base.c_str(), lookup.filter.c_str(), &tally) != 0) {
    throw std::runtime_error("the kept bare loop's search failed for " + lookup.filter);
  }
  return tally;
}

void BareKeptCycles::run(std::size_t message) { inspect(message); }

double secondsPerMessage(Cycles &cycles, long messages) {
  const auto start = std::chrono::steady_clock::now();
  for (long message = 0; message < messages; ++message) {
    cycles.run(static_cast<std::size_t>(message));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(messages);
}

double messagesPerSecond(const std::vector<Cycles *> &perThread, long messagesPerThread) {
  const double seconds = timeThreads(static_cast<int>(perThread.size()), [&](int thread) {
    for (long message = 0; message < messagesPerThread; ++message) {
      perThread[static_cast<std::size_t>(thread)]->run(static_cast<std::size_t>(message));
    }
  });
  return static_cast<double>(perThread.size()) * static_cast<double>(messagesPerThread) / seconds;
}

}  // namespace ostrel::bench
