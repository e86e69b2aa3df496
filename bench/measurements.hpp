// The suite's measurements, each adding its rows to the report.
#pragma once

#include <vector>

#include "bench/directory_data.hpp"
#include "bench/module_rig.hpp"
#include "bench/report.hpp"
#include "bench/settings.hpp"

namespace ostrel::bench {

// What every measurement works against: the running directory and the loaded node.
struct Bench {
  const Settings &settings;
  DirectoryAddress directory;
  std::string suffix;
  std::vector<Lookup> personLookups;  // one entry each
  ModuleRig &rig;
  ModuleRig *keptRig;  // a node that keeps connections; null when the module cannot
};

// How many bound connections the kept node may keep: one for each thread measured.
inline constexpr int KEPT_CONNECTIONS = 8;

// Timed in this process, node and bare loop interleaved.
void measurePerMessage(const Bench &bench, Report &report);
void measureLargeResults(const Bench &bench, Report &report);
void measureConcurrency(const Bench &bench, Report &report);
void measurePeers(const Bench &bench, Report &report);
// Kept connections: the node with KeepConnections against a bare loop that keeps its bound
// connection, and against the node's own per-message design.
void measureKeptConnections(const Bench &bench, Report &report);
// 16 threads sharing 8 kept connections against 16 of their own: binds and messages/s.
void measurePoolSharing(const Bench &bench, Report &report);
// Kept answers on 1, 8 and 16 threads, in the node and in ostrel-run.
void measureThreadScaling(const Bench &bench, Report &report);
// Kept answers: a cached answer against the kept-connection lookup, a full cache's memory,
// and (with valgrind) a cached answer's instructions against the least the host needs.
void measureCachedAnswers(const Bench &bench, Report &report);

// Counted in worker processes: instructions under callgrind, memory, leaks under memcheck.
void measureInstructions(const Bench &bench, Report &report);
// PageSize past a server's size limit against one search without a limit, and RangeRetrieval
// of a group sent in ranges against the group sent whole, in directories of their own.
void measurePagedAndRanged(const Bench &bench, Report &report);
// System calls per message under strace, against the bare loop's, kept and not.
void measureSystemCalls(const Bench &bench, Report &report);
void measureMemory(const Bench &bench, Report &report);
// One message of a million small entries, in a directory of its own.
void measureResultMemory(const Bench &bench, Report &report);
// Peak memory of certificate binds without kept connections, after 50 and 550 messages, in a
// directory of its own.
void measureCertificateMemory(const Bench &bench, Report &report);
// Three replicas of their own: ServerOrder rotate against list, and a hung first replica with
// the node's server health against the walk without it.
void measureReplicaWalk(const Bench &bench, Report &report);

}  // namespace ostrel::bench
