// How much of the suite runs and how long: the defaults are a full run on a shared machine.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/directory_data.hpp"

namespace ostrel::bench {

struct Settings {
  std::filesystem::path moduleFile;       // the built ostrel.so
  std::filesystem::path outputDirectory;  // table, JSON, plot, valgrind files
  std::filesystem::path peerDirectory;    // the peers' scripts
  std::filesystem::path nodeModules;      // where ldapjs is installed
  std::filesystem::path self;             // this program, run again as a worker
  std::filesystem::path ostrelRun;        // the built runner, for the large result's memory

  // Per message, the sides alternate message by message, A B B A: on a shared machine the
  // load changes within milliseconds, and only this close an interleave keeps it equal.
  int messageRounds = 1000;
  int rounds = 21;               // rounds (A B B A) of the other comparisons
  long messages = 50;            // per run of a side, one entry each (large results, peers)
  long entriesPerRound = 10000;  // large results: messages per round = this / size
  std::vector<int> threads{1, 2, 4, 8, 16};
  long messagesPerThread = 100;  // per thread and run
  long instructionsShort = 100;  // the two run lengths whose difference is counted
  long instructionsLong = 500;
  long systemCallsShort = 100;  // the same for the system calls that strace counts
  long systemCallsLong = 1100;
  long rssShort = 1000;  // peak RSS after this many messages, and after rssLong
  long rssLong = 100000;
  long leakMessages = 1000;
  long resultEntries = 1000000;  // the one large result whose memory is measured
  long answersPerRun = 100000;   // kept answers per run on any number of threads
  long poolLookups = 20000;      // per run of 16 threads sharing kept connections
  int people = PEOPLE;
  int bulk = BULK_ENTRIES;
  bool peers = false;
  bool valgrind = true;           // false leaves out the instruction counts and the leak check
  std::vector<std::string> only;  // measurements to run; empty: all

  bool wants(const std::string &measurement) const {
    return only.empty() || std::find(only.begin(), only.end(), measurement) != only.end();
  }

  // Each measurement once with the smallest counts that still exercise it: for CI.
  void makeTiny() {
    messageRounds = 2;
    rounds = 1;
    messages = 2;
    entriesPerRound = 1;
    messagesPerThread = 1;
    instructionsShort = 1;
    instructionsLong = 2;
    systemCallsShort = 1;
    systemCallsLong = 2;
    rssShort = 10;
    rssLong = 20;
    leakMessages = 3;
    resultEntries = 100;
    answersPerRun = 160;
    poolLookups = 32;
    people = 100;
    bulk = 100;
  }
};

// The names that `only` takes, in the order in which they run.
inline const std::vector<std::string> MEASUREMENTS{"message",
                                                   "instructions",
                                                   "paged-ranged",
                                                   "system-calls",
                                                   "large",
                                                   "concurrency",
                                                   "kept",
                                                   "pool",
                                                   "cached",
                                                   "threads",
                                                   "memory",
                                                   "result-memory",
                                                   "certificate-memory",
                                                   "replica-walk",
                                                   "peers"};

}  // namespace ostrel::bench
