// The sides of every comparison: one message's cycle by the node, by the bare loop, and by
// the floors beneath both.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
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
  // The next message of this side's own sequence: every call a lookup further along, so
  // that repeated single messages visit the directory's entries in turn.
  void runNext() { run(next_++); }

 private:
  std::size_t next_ = 0;
};

// The node, with input messages of its own; several may share one rig, one per thread.
class ModuleCycles : public Cycles {
 public:
  ModuleCycles(ModuleRig &rig, const std::vector<Lookup> &lookups);
  void run(std::size_t message) override;
  BareTally inspect(std::size_t message) override;
  // The message that the last inspect sent on "out".
  const host::Tree &inspected() const { return rig_.inspected(); }

 private:
  ModuleRig &rig_;
  std::vector<host::OwnedMessage> inputs_;
};

// A libldap loop with no host: a new connection per message, or with `keep` one that it
// opens at its first message and keeps (one per object, so give each thread its own).
class BareCycles : public Cycles {
 public:
  BareCycles(const DirectoryAddress &directory, std::vector<Lookup> lookups, BareWalk walk,
             bool keep);
  ~BareCycles() override;
  BareCycles(const BareCycles &) = delete;
  BareCycles &operator=(const BareCycles &) = delete;
  void run(std::size_t message) override;
  BareTally inspect(std::size_t message) override;

 private:
  const DirectoryAddress &directory_;
  std::vector<Lookup> lookups_;
  BareWalk walk_;
  bool keep_;
  struct ldap *connection_ = nullptr;
};

// The typical C client: the classic calls, values fetched by attribute name.
std::unique_ptr<BareCycles> bareLoop(const DirectoryAddress &directory, std::vector<Lookup> lookups,
                                     bool keep = false);
// The libldap floor: one pass over each entry, no output.
std::unique_ptr<BareCycles> libldapFloor(const DirectoryAddress &directory,
                                         std::vector<Lookup> lookups, bool keep = false);

// The host floor: the same one pass building the node's output message through the host's C
// interface, propagated in place as the node's is. Like BareCycles for `keep`.
class HostFloorCycles : public Cycles {
 public:
  HostFloorCycles(const DirectoryAddress &directory, const std::vector<Lookup> &lookups, bool keep);
  ~HostFloorCycles() override;
  HostFloorCycles(const HostFloorCycles &) = delete;
  HostFloorCycles &operator=(const HostFloorCycles &) = delete;
  void run(std::size_t message) override;
  BareTally inspect(std::size_t message) override;
  // The message that the last inspect propagated.
  const host::Tree &inspected() const { return inspected_; }

 private:
  const DirectoryAddress &directory_;
  std::vector<host::OwnedMessage> inputs_;
  bool keep_;
  struct ldap *connection_ = nullptr;
  host::Tree inspected_;
};

// The sides that a worker process runs, by name: "ostrel", "bare", "libldap-floor" and
// "host-floor", each also with "-kept" for a connection kept between messages.
extern const std::vector<std::string> SIDE_NAMES;
// Throws when the side is unknown or its node cannot keep connections.
std::unique_ptr<Cycles> makeCycles(const std::string &side, const std::filesystem::path &module,
                                   const DirectoryAddress &directory,
                                   const std::vector<Lookup> &lookups);

// Seconds per message of the next `messages` cycles on the calling thread.
double secondsPerMessage(Cycles &cycles, long messages);
// Aggregate messages per second of one thread per element of `perThread`, each running its
// next `messagesPerThread` cycles.
double messagesPerSecond(const std::vector<Cycles *> &perThread, long messagesPerThread);

}  // namespace ostrel::bench
