// Starts the private directory the fixture's way, checks the sides agree, runs what is asked.
#include "bench/suite.hpp"

#include <sys/utsname.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "bench/cycles.hpp"
#include "bench/measurements.hpp"
#include "testbed/directory_server.hpp"

namespace ostrel::bench {
namespace {

const char SUFFIX[] = "dc=bench,dc=example";
// Messages cycle over this many people, so that no single entry is all the server serves.
constexpr int LOOKUPS = 16;

testbed::DirectoryOptions directoryOptions(const Settings &settings) {
  testbed::DirectoryOptions options;
  options.suffix = SUFFIX;
  options.ldif = testbed::suffixEntryLdif(SUFFIX) + "\n" +
                 directoryLdif(SUFFIX, settings.people, settings.bulk);
  // slapd stops a search at 500 entries by default; the large results need all 10,000.
  options.globalLines = {"sizelimit unlimited"};
  // Lookups by uid, as a directory that serves them is set up: an equality index for the
  // people and a substring one for the prefixes that select the large results.
  options.databaseLines = {"index objectClass eq", "index uid eq,sub"};
  // In the results folder rather than /tmp, so that an interrupted run leaves nothing
  // elsewhere; the next run clears it.
  options.stateDirectory = settings.outputDirectory / "directory";
  std::filesystem::remove_all(options.stateDirectory);
  return options;
}

bool sameWork(const BareTally &a, const BareTally &b) {
  return a.entries == b.entries && a.attributes == b.attributes && a.values == b.values &&
         a.bytes == b.bytes;
}

std::string describe(const BareTally &tally) {
  return std::to_string(tally.entries) + " entries, " + std::to_string(tally.attributes) +
         " attributes, " + std::to_string(tally.values) + " values, " +
         std::to_string(tally.bytes) + " bytes";
}

// Before anything is timed: the node and the bare loop read the same entries, attributes
// and values for every lookup that the measurements make.
void checkSameWork(const Bench &bench) {
  std::vector<Lookup> lookups = bench.personLookups;
  for (const int size : RESULT_SIZES) {
    if (size <= bench.settings.bulk)
      lookups.push_back(bulkLookup(bench.suffix, size, bench.settings.bulk));
  }
  for (const auto &lookup : lookups) {
    ModuleCycles module(bench.rig, {lookup});
    BareCycles bare(bench.directory, {lookup});
    const BareTally ostrel = module.inspect(0);
    const BareTally reference = bare.inspect(0);
    if (!sameWork(ostrel, reference) || reference.entries == 0) {
      throw std::runtime_error("for " + lookup.filter + " the node read " + describe(ostrel) +
                               " and the bare loop " + describe(reference));
    }
    if (!bench.keptRig) continue;
    ModuleCycles kept(*bench.keptRig, {lookup});
    BareKeptCycles bareKept(bench.directory, {lookup});
    const BareTally keptOstrel = kept.inspect(0);
    const BareTally keptReference = bareKept.inspect(0);
    if (!sameWork(keptOstrel, reference) || !sameWork(keptReference, reference)) {
      throw std::runtime_error("for " + lookup.filter + " with kept connections the node read " +
                               describe(keptOstrel) + " and the bare loop " +
                               describe(keptReference) + ", where a new connection reads " +
                               describe(reference));
    }
  }
}

nlohmann::json describeRun(const Settings &settings) {
  utsname machine{};
  uname(&machine);
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  return {{"date", date},
          {"message_rounds", settings.messageRounds},
          {"machine", std::string(machine.sysname) + " " + machine.release + " " + machine.machine},
          {"cores", std::thread::hardware_concurrency()},
          {"rounds", settings.rounds},
          {"messages_per_run", settings.messages},
          {"entries_per_round", settings.entriesPerRound},
          {"messages_per_thread_and_run", settings.messagesPerThread},
          {"people", settings.people},
          {"bulk_entries", settings.bulk}};
}

}  // namespace

Report runSuite(const Settings &settings) {
  std::cerr << "bench: starting the directory (" << settings.people << " people, " << settings.bulk
            << " bulk entries)" << std::endl;
  testbed::DirectoryServer server(directoryOptions(settings));
  DirectoryAddress directory{server.host(), server.port(), server.rootDn(), server.rootPassword()};
  ModuleRig &rig = processRig(settings.moduleFile, directory);
  const Bench bench{settings, directory,
                    SUFFIX,   personLookups(SUFFIX, LOOKUPS, settings.people),
                    rig,      keptConnectionsRig(settings.moduleFile, directory, KEPT_CONNECTIONS)};
  checkSameWork(bench);

  Report report;
  report.settings = describeRun(settings);
  const std::pair<const char *, void (*)(const Bench &, Report &)> measurements[] = {
      {"message", measurePerMessage},   {"instructions", measureInstructions},
      {"large", measureLargeResults},   {"concurrency", measureConcurrency},
      {"kept", measureKeptConnections}, {"cached", measureCachedAnswers},
      {"memory", measureMemory},        {"result-memory", measureResultMemory},
      {"peers", measurePeers}};
  for (const auto &[name, measure] : measurements) {
    const std::string measurement = name;
    if (!settings.wants(measurement) || (measurement == "peers" && !settings.peers) ||
        (measurement == "instructions" && !settings.valgrind)) {
      continue;
    }
    std::cerr << "bench: " << name << std::endl;
    measure(bench, report);
  }
  if (!settings.valgrind) {
    report.notes.push_back("without valgrind: no instruction counts and no leak check");
  }
  if (settings.wants("peers") && !settings.peers && !settings.only.empty()) {
    report.notes.push_back("the peers run only with --peers, which installs their libraries");
  }
  report.notes.push_back("ratio: ostrel over the bare loop, the median of the rounds' ratios (" +
                         std::to_string(settings.messageRounds) +
                         " rounds of A B B A, one message each, per message; " +
                         std::to_string(settings.rounds) +
                         " rounds elsewhere); times are medians, for context only");
  return report;
}

}  // namespace ostrel::bench
