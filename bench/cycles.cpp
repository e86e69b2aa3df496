// The node's, the bare loop's and the floors' message cycles, and the loops that time them.
#include "bench/cycles.hpp"

#include <chrono>
#include <stdexcept>

#include "bench/host_floor.h"
#include "bench/interleave.hpp"
#include "bench/measurements.hpp"
#include "bench/option_sides.hpp"

namespace ostrel::bench {
namespace {

// Runs single messages through the node, a bare libldap loop or the host floor, and times them.
// makeCycles turns a side's name into a Cycles object, and the timing loops call its runNext,
// which steps through the lookups by way of run. A kept connection is opened by the first message
// that needs it and closed by the object's destructor. The struct returned here borrows the
// address's strings, so the DirectoryAddress must outlive it, as it must outlive the cycles that
// hold a reference to it.
BareDirectory bareDirectory(const DirectoryAddress &directory) {
  return {directory.server.c_str(), directory.port, directory.bindDn.c_str(),
          directory.password.c_str()};
}

// The message that an inspecting host floor on this thread wants to see, or null.
thread_local host::Tree *floorCapture = nullptr;

// The host floor's "out": one terminal of a node object of its own, received in place as the
// node's is, made once for the process.
CciTerminal *floorTerminal() {
  // A static's initializer runs once even when several threads arrive together. If it throws, the
  // static stays unset and the next call tries again.
  static CciTerminal *const terminal = [] {
    int rc = 0;
    CciTerminal *out = cniCreateOutputTerminal(&rc, host::createNodeObject(u"host floor"), u"out");
    if (rc != CCI_SUCCESS || out == nullptr) {
      throw std::runtime_error("the host gave the floor no terminal");
    }
    host::attachInPlace(out,
                        [](CciTerminal *, CciMessage *message, CciHostValue *, CciHostValue *) {
                          // Timed messages leave the pointer null, so the cost of copying the
                          // message into a tree falls on inspected ones only.
                          if (floorCapture != nullptr) *floorCapture = host::messageTree(message);
                        });
    return out;
  }();
  return terminal;
}

// `connection` refers to the caller's member, so the handle stored here is reused by later
// messages. After a failed bind it is still null, and the next message tries again. Nothing locks
// it, so two threads must not share the object.
struct ldap *keptConnection(struct ldap *&connection, const DirectoryAddress &directory) {
  if (connection == nullptr) {
    const BareDirectory bare = bareDirectory(directory);
    connection = bareConnect(&bare);
    if (connection == nullptr) throw std::runtime_error("a kept loop could not bind");
  }
  return connection;
}

}  // namespace

// The input messages are built here, once per lookup, which keeps their construction out of the
// timed cycles. The rig is only referenced and must outlive this object.
ModuleCycles::ModuleCycles(ModuleRig &rig, const std::vector<Lookup> &lookups)
    : rig_(rig), inputs_(ModuleRig::inputs(lookups)) {}

void ModuleCycles::run(std::size_t message) {
  // The index wraps round: with 3 inputs, message 7 uses input 1. The list must not be empty, as
  // the modulo would divide by zero.
  rig_.evaluate(inputs_[message % inputs_.size()].get());
}

BareTally ModuleCycles::inspect(std::size_t message) {
  return rig_.inspect(inputs_[message % inputs_.size()].get());
}

BareCycles::BareCycles(const DirectoryAddress &directory, std::vector<Lookup> lookups,
                       BareWalk walk, bool keep)
    : directory_(directory), lookups_(std::move(lookups)), walk_(walk), keep_(keep) {}

BareCycles::~BareCycles() {
  if (connection_ != nullptr) bareDisconnect(connection_);
}

BareTally BareCycles::inspect(std::size_t message) {
  const Lookup &lookup = lookups_[message % lookups_.size()];
  // Each message gets a zeroed tally because the walks only add to it.
  BareTally tally{};
  const BareDirectory directory = bareDirectory(directory_);
  // Only the chosen branch is evaluated, so without `keep_` no connection is stored and bareCycle
  // opens and closes its own.
  const int rc =
      keep_ ? bareSearch(keptConnection(connection_, directory_), lookup.base.c_str(),
                         lookup.filter.c_str(), walk_, &tally)
            : bareCycle(&directory, lookup.base.c_str(), lookup.filter.c_str(), walk_, &tally);
  if (rc != 0) throw std::runtime_error("a bare loop's bind or search failed for " + lookup.filter);
  return tally;
}

// The walk counts as it reads, so a timed message does exactly the work of an inspected one and
// just discards the tally.
void BareCycles::run(std::size_t message) { inspect(message); }

std::unique_ptr<BareCycles> bareLoop(const DirectoryAddress &directory, std::vector<Lookup> lookups,
                                     bool keep) {
  return std::make_unique<BareCycles>(directory, std::move(lookups), walkByName, keep);
}

std::unique_ptr<BareCycles> libldapFloor(const DirectoryAddress &directory,
                                         std::vector<Lookup> lookups, bool keep) {
  return std::make_unique<BareCycles>(directory, std::move(lookups), walkOnePass, keep);
}

HostFloorCycles::HostFloorCycles(const DirectoryAddress &directory,
                                 const std::vector<Lookup> &lookups, bool keep)
    : directory_(directory), inputs_(ModuleRig::inputs(lookups)), keep_(keep) {}

HostFloorCycles::~HostFloorCycles() {
  if (connection_ != nullptr) bareDisconnect(connection_);
}

void HostFloorCycles::run(std::size_t message) {
  BareTally tally{};
  const BareDirectory directory = bareDirectory(directory_);
  struct ldap *kept = keep_ ? keptConnection(connection_, directory_) : nullptr;
  if (hostFloorMessage(&directory, kept, inputs_[message % inputs_.size()].get(), floorTerminal(),
                       &tally) != 0) {
    throw std::runtime_error("the host floor's message failed");
  }
}

BareTally HostFloorCycles::inspect(std::size_t message) {
  BareTally tally{};
  const BareDirectory directory = bareDirectory(directory_);
  struct ldap *kept = keep_ ? keptConnection(connection_, directory_) : nullptr;
  // The terminal and the kept connection are both obtained before the capture is set, since either
  // can throw and would leave the pointer behind.
  CciTerminal *out = floorTerminal();
  floorCapture = &inspected_;
  const int rc =
      hostFloorMessage(&directory, kept, inputs_[message % inputs_.size()].get(), out, &tally);
  // Cleared before the result is checked, so that the throw below cannot leave this thread
  // pointing into an object that may soon be gone.
  floorCapture = nullptr;
  if (rc != 0) throw std::runtime_error("the host floor's message failed");
  return tally;
}

const std::vector<std::string> SIDE_NAMES{"ostrel",
                                          "ostrel-kept",
                                          "bare",
                                          "bare-kept",
                                          "libldap-floor",
                                          "libldap-floor-kept",
                                          "host-floor",
                                          "host-floor-kept",
                                          "ostrel-paged",
                                          "ostrel-ranged",
                                          "ostrel-kept-answers",
                                          "host-floor-kept-answers",
                                          "ostrel-certificate"};

std::unique_ptr<Cycles> makeCycles(const std::string &side, const std::filesystem::path &module,
                                   const DirectoryAddress &directory,
                                   const std::vector<Lookup> &lookups) {
  // The option sides get the first chance at the name. What they decline is read as a design with
  // an optional "-kept" ending.
  if (auto cycles = makeOptionCycles(side, module, directory, lookups)) return cycles;
  const bool keep = side.ends_with("-kept");
  // The ending has five characters: "bare-kept" becomes "bare".
  const std::string design = keep ? side.substr(0, side.size() - 5) : side;
  if (design == "ostrel") {
    ModuleRig *rig = keep ? keptConnectionsRig(module, directory, KEPT_CONNECTIONS)
                          : &processRig(module, directory);
    // Only the kept rig can be null here, as the other branch takes the address of a reference.
    if (rig == nullptr) throw std::runtime_error("the module does not enumerate KeepConnections");
    return std::make_unique<ModuleCycles>(*rig, lookups);
  }
  if (design == "bare") return bareLoop(directory, lookups, keep);
  if (design == "libldap-floor") return libldapFloor(directory, lookups, keep);
  if (design == "host-floor") return std::make_unique<HostFloorCycles>(directory, lookups, keep);
  throw std::invalid_argument("no side " + side);
}

// `messages` must be above zero, as it divides the elapsed time. Repeated calls go on from the
// lookup where the last one stopped.
double secondsPerMessage(Cycles &cycles, long messages) {
  const auto start = std::chrono::steady_clock::now();
  for (long message = 0; message < messages; ++message) cycles.runNext();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(messages);
}

// Counts all threads' messages against one common time: 8 threads of 500 messages in 2 seconds
// give 2000 per second. Each thread advances its own element's unlocked counter, so the elements
// must be distinct objects.
double messagesPerSecond(const std::vector<Cycles *> &perThread, long messagesPerThread) {
  const double seconds = timeThreads(static_cast<int>(perThread.size()), [&](int thread) {
    for (long message = 0; message < messagesPerThread; ++message) {
      perThread[static_cast<std::size_t>(thread)]->runNext();
    }
  });
  return static_cast<double>(perThread.size()) * static_cast<double>(messagesPerThread) / seconds;
}

}  // namespace ostrel::bench
