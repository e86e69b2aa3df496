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

testbed::DirectoryOptions directoryOptions(const Settings &settings) {
  testbed::DirectoryOptions options;
  options.suffix = SUFFIX;
  options.ldif = testbed::suffixEntryLdif(SUFFIX) + "\n" +
                 directoryLdif(SUFFIX, settings.people, settings.bulk);
  // slapd stops a search at 500 entries by default; the large results need all 10,000.
  options.globalLines = {"sizelimit unlimited"};
  // Lookups by uid, as a directory that serves them is set up: an equality index for the
  // people and a substring one for the prefixes that select the large results.
  options.databaseLines = {"index objectClass eq", "index uid eq,sub",
                           // slapd's own counters, where the binds of a run are read.
                           "database monitor"};
  // In the results folder rather than /tmp, so that an interrupted run leaves nothing
  // elsewhere; the next run clears it.
  options.stateDirectory = settings.outputDirectory / "directory";
  // Has to happen before runSuite constructs the server from these options; clearing the folder
  // later would delete the files of a running directory.
  std::filesystem::remove_all(options.stateDirectory);
  return options;
}

// Compares the four sums, not the text of the values: different values of equal number and total
// length count as the same work.
bool sameWork(const BareTally &a, const BareTally &b) {
  return a.entries == b.entries && a.attributes == b.attributes && a.values == b.values &&
         a.bytes == b.bytes;
}

std::string describe(const BareTally &tally) {
  return std::to_string(tally.entries) + " entries, " + std::to_string(tally.attributes) +
         " attributes, " + std::to_string(tally.values) + " values, " +
         std::to_string(tally.bytes) + " bytes";
}

// Before anything is timed: every side reads the same entries, attributes and values for
// every lookup that the measurements make, and the host floor sends the very message that
// the node sends.
void checkSameWork(const Bench &bench) {
  std::vector<Lookup> lookups = bench.personLookups;
  for (const int size : RESULT_SIZES) {
    // A size beyond the bulk entries that were loaded is left out: with the 100 of makeTiny, a
    // size of 1,000 would be skipped.
    if (size <= bench.settings.bulk)
      lookups.push_back(bulkLookup(bench.suffix, size, bench.settings.bulk));
  }
  for (const bool keep : {false, true}) {
    ModuleRig *rig = keep ? bench.keptRig : &bench.rig;
    // Only the kept rig can be null, which drops the second pass; the first points at a reference.
    if (rig == nullptr) continue;
    const std::string design = keep ? "with kept connections " : "";
    for (const auto &lookup : lookups) {
      // The reference is the bare loop without kept connections in both passes, so the sides that
      // keep theirs are held to the same reading. In the first pass the bare loop among the sides
      // repeats the reference, which shows that two readings agree.
      const BareTally reference = bareLoop(bench.directory, {lookup})->inspect(0);
      // The module and the host floor are named objects because inspected() is asked of them after
      // inspect(0) has run.
      ModuleCycles module(*rig, {lookup});
      HostFloorCycles hostFloor(bench.directory, {lookup}, keep);
      const std::pair<const char *, BareTally> sides[] = {
          {"the node", module.inspect(0)},
          {"the bare loop", bareLoop(bench.directory, {lookup}, keep)->inspect(0)},
          {"the libldap floor", libldapFloor(bench.directory, {lookup}, keep)->inspect(0)},
          {"the host floor", hostFloor.inspect(0)}};
      for (const auto &[side, tally] : sides) {
        // Agreement on nothing is refused too: a filter that matches no entry would otherwise pass
        // with equal tallies of zero.
        if (!sameWork(tally, reference) || reference.entries == 0) {
          throw std::runtime_error("for " + lookup.filter + " " + design + side + " read " +
                                   describe(tally) + " and the bare loop " + describe(reference));
        }
      }
      // Equal tallies speak only of what was read, so the messages themselves are compared as
      // well.
      if (module.inspected() != hostFloor.inspected()) {
        throw std::runtime_error("for " + lookup.filter + " " + design +
                                 "the host floor's message differs from the node's:\n" +
                                 host::describe(hostFloor.inspected()) + "\nand\n" +
                                 host::describe(module.inspected()));
      }
    }
  }
}

nlohmann::json describeRun(const Settings &settings) {
  // Zeroed first, so that the names read below are empty strings if uname fails.
  utsname machine{};
  uname(&machine);
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char date[32];
  // gmtime gives UTC, which the Z at the end states; the 20 characters and the final null fit in
  // 32.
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

// Control passes from the server to the rigs, then through checkSameWork to the measurements,
// which share one report and run in the order of the table. An exception on the way leaves the
// function, and the rows gathered so far are lost with it.
Report runSuite(const Settings &settings) {
  std::cerr << "bench: starting the directory (" << settings.people << " people, " << settings.bulk
            << " bulk entries)" << std::endl;
  testbed::DirectoryServer server(directoryOptions(settings));
  DirectoryAddress directory{server.host(), server.port(), server.rootDn(), server.rootPassword()};
  ModuleRig &rig = processRig(settings.moduleFile, directory);
  const Bench bench{settings, directory,
                    SUFFIX,   personLookups(SUFFIX, settings.people, settings.people),
                    rig,      keptConnectionsRig(settings.moduleFile, directory, KEPT_CONNECTIONS)};
  checkSameWork(bench);

  Report report;
  report.settings = describeRun(settings);
  // The names must match those in MEASUREMENTS, because Settings::wants compares them exactly.
  const std::pair<const char *, void (*)(const Bench &, Report &)> measurements[] = {
      {"message", measurePerMessage},
      {"instructions", measureInstructions},
      {"paged-ranged", measurePagedAndRanged},
      {"system-calls", measureSystemCalls},
      {"large", measureLargeResults},
      {"concurrency", measureConcurrency},
      {"kept", measureKeptConnections},
      {"pool", measurePoolSharing},
      {"cached", measureCachedAnswers},
      {"threads", measureThreadScaling},
      {"memory", measureMemory},
      {"result-memory", measureResultMemory},
      {"certificate-memory", measureCertificateMemory},
      {"replica-walk", measureReplicaWalk},
      {"peers", measurePeers}};
  for (const auto &[name, measure] : measurements) {
    // A std::string, so that == below compares characters and not the addresses of literals.
    const std::string measurement = name;
    // An empty `only` wants everything, so the peers need their own flag besides. Without
    // valgrind, the two measurements named here are skipped even when asked for by name.
    if (!settings.wants(measurement) || (measurement == "peers" && !settings.peers) ||
        ((measurement == "instructions" || measurement == "paged-ranged") && !settings.valgrind)) {
      continue;
    }
    std::cerr << "bench: " << name << std::endl;
    measure(bench, report);
  }
  if (!settings.valgrind) {
    report.notes.push_back("without valgrind: no instruction counts and no leak check");
  }
  // wants() is also true for an empty `only`, hence the last condition: naming the peers without
  // their flag gives this note, a default run does not.
  if (settings.wants("peers") && !settings.peers && !settings.only.empty()) {
    report.notes.push_back("the peers run only with --peers, which installs their libraries");
  }
  // Both round counts come from the settings, so the text also fits a tiny run with its 2 and 1.
  report.notes.push_back(
      "ratio: ostrel over the side the row names (the first side over the second where both are "
      "named), the median of the rounds' ratios (" +
      std::to_string(settings.messageRounds) +
      " rounds of A B B A, one message each, per message; " + std::to_string(settings.rounds) +
      " rounds elsewhere), with the interquartile range of those ratios; times are medians, for "
      "context only");
  report.notes.push_back(
      "verdicts: counts are firm; a timed goal is within noise when the ratio lies within the "
      "relative half interquartile range of its noise row (the same rounds of a side against "
      "itself) of the goal, whichever side of it");
  return report;
}

}  // namespace ostrel::bench
