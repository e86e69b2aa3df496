// The two sides of every comparison: one message's cycle by the node and by the bare loop.
#pragma once

#include <cstddef>
#include <vector>

#include "bench/bare_cycle.h"
#include "bench/directory_data.hpp"
#include "bench/module_rig.hpp"

namespace ostrel::bench {

// One side's message cycle over a fixed list of lookups, taken in turn.
class Cycles {
 public:
  virtual ~Cycles() = default;
  // One message: the lookup `message` modulo the list's length. Throws on a failed cycle.
  virtual void run(std::size_t message) = 0;
  // The same, and what the cycle read, for checking that both sides do the same work.
  virtual BareTally inspect(std::size_t message) = 0;
};

// The node, with input messages of its own; several may share one rig, one per thread.
class ModuleCycles : public Cycles {
 public:
  ModuleCycles(ModuleRig &rig, const std::vector<Lookup> &lookups);
  void run(std::size_t message) override;
  BareTally inspect(std::size_t message) override;

 private:
  ModuleRig &rig_;
  std::vector<host::OwnedMessage> inputs_;
};

class BareCycles : public Cycles {
 public:
  BareCycles(const DirectoryAddress &directory, std::vector<Lookup> lookups);
  void run(std::size_t message) override;
  BareTally inspect(std::size_t message) override;

 private:
  const DirectoryAddress &directory_;
  std::vector<Lookup> lookups_;
};

// The bare loop on a bound connection that it opens at its first message and keeps: one
// per object, so give each thread its own.
class BareKeptCycles : public Cycles {
 public:
  BareKeptCycles(const DirectoryAddress &directory, std::vector<Lookup> lookups);
  ~BareKeptCycles() override;
  BareKeptCycles(const BareKeptCycles &) = delete;
  BareKeptCycles &operator=(const BareKeptCycles &) = delete;
  void run(std::size_t message) override;
  BareTally inspect(std::size_t message) override;

 private:
  const DirectoryAddress &directory_;
  std::vector<Lookup> lookups_;
  struct ldap *connection_ = nullptr;
};

// Seconds per message of `messages` cycles on the calling thread.
double secondsPerMessage(Cycles &cycles, long messages);
// Aggregate messages per second of one thread per element of `perThread`, each running
// `messagesPerThread` cycles.
double messagesPerSecond(const std::vector<Cycles *> &perThread, long messagesPerThread);

}  // namespace ostrel::bench
