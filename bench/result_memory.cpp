// What one message with a very large result costs in memory: node, bare loop, ostrel-run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/measurements.hpp"
#include "bench/subprocess.hpp"
#include "bench/worker.hpp"
#include "testbed/directory_server.hpp"

namespace ostrel::bench {
namespace {

namespace fs = std::filesystem;

const char MANY_SUFFIX[] = "dc=many,dc=example";
const char BASE[] = "ou=many,dc=many,dc=example";

// Entries as small as a directory holds: a device with its name, some 90 bytes each on the
// wire, so that what the node and the host add per entry is not hidden by the values.
std::string smallEntriesLdif(long entries) {
  std::string ldif = testbed::suffixEntryLdif(MANY_SUFFIX) + "\ndn: " + BASE +
                     "\nobjectClass: organizationalUnit\nou: many\n";
  ldif.reserve(ldif.size() + static_cast<std::size_t>(entries) * 80);
  char name[32];
  for (long entry = 1; entry <= entries; ++entry) {
    std::snprintf(name, sizeof name, "e%08ld", entry);
    ldif +=
        std::string("\ndn: cn=") + name + "," + BASE + "\nobjectClass: device\ncn: " + name + "\n";
  }
  return ldif;
}

// The worker's own record of its peak: a child's rusage would count the pages it shared
// with this large process before it ran the worker.
long workerPeak(const Bench &bench, const DirectoryAddress &directory, const std::string &side,
                const Lookup &lookup, const std::string &label) {
  const WorkerOptions options{bench.settings.moduleFile, side, 1, {1}, directory, {lookup}};
  const auto log = bench.settings.outputDirectory / ("result-memory." + label + ".log");
  const Finished finished =
      runToEnd(workerArguments(bench.settings.self, options),
               {std::string(PASSWORD_VARIABLE) + "=" + directory.password}, log);
  if (finished.exitCode != 0) {
    throw std::runtime_error("the " + side + " worker failed; see " + log.string());
  }
  return nlohmann::json::parse(finished.output)["checkpoints"][0]["peak_rss_kib"];
}

// ostrel-run on one message whose search is `lookup`, its output written to a folder; its
// peak as GNU time reports it, which starts it from a small process of its own.
long runnerPeak(const Bench &bench, const testbed::DirectoryServer &server, const Lookup &lookup,
                const std::string &label, const std::string &outputFormat = "xml") {
  const fs::path work = bench.settings.outputDirectory / ("result-memory." + label);
  fs::remove_all(work);
  fs::create_directories(work / "out");
  std::ofstream(work / "node.conf")
      << "Server = " << server.host() << "\nPort = " << server.port()
      << "\nBindDN = " << server.rootDn() << "\nSearchbase = " << lookup.base
      << "\nFilter = " << lookup.filter << "\nSearchResultsRoot = Request.Entries\n";
  std::ofstream(work / "message.xml") << "<Request/>\n";
  const std::vector<std::string> command{"/usr/bin/time",
                                         "--format=%M",
                                         "--output=" + (work / "peak-kib").string(),
                                         bench.settings.ostrelRun.string(),
                                         "--module",
                                         bench.settings.moduleFile.string(),
                                         "--config",
                                         (work / "node.conf").string(),
                                         "--password-file",
                                         server.passwordFile().string(),
                                         "--quiet",
                                         "--output-format",
                                         outputFormat,
                                         "--out-dir",
                                         (work / "out").string(),
                                         (work / "message.xml").string()};
  const Finished finished = runToEnd(command, {}, work / "stderr.log");
  if (finished.exitCode != 0) {
    throw std::runtime_error("ostrel-run failed; see " + (work / "stderr.log").string());
  }
  fs::remove_all(work / "out");
  long peakKib = 0;
  if (!(std::ifstream(work / "peak-kib") >> peakKib)) {
    throw std::runtime_error("GNU time left no peak in " + (work / "peak-kib").string());
  }
  return peakKib;
}

std::string mebibytes(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return text;
}

}  // namespace

void measureResultMemory(const Bench &bench, Report &report) {
  const long entries = bench.settings.resultEntries;
  testbed::DirectoryOptions options;
  options.suffix = MANY_SUFFIX;
  options.ldif = smallEntriesLdif(entries);
  // Room for the entries in the database file; bound as the root, the search has no limit.
  options.databaseLines = {"maxsize 4294967296", "index objectClass eq", "index cn eq"};
  options.stateDirectory = bench.settings.outputDirectory / "result-memory-directory";
  fs::remove_all(options.stateDirectory);
  const testbed::DirectoryServer server(options);
  const DirectoryAddress directory{server.host(), server.port(), server.rootDn(),
                                   server.rootPassword()};
  const Lookup all{BASE, "(objectClass=device)"};
  const Lookup one{BASE, "(cn=e00000001)"};

  const auto perEntry = [entries](long oneKib, long allKib) {
    return static_cast<double>(allKib - oneKib) * 1024.0 / static_cast<double>(entries - 1);
  };
  const long nodeOne = workerPeak(bench, directory, "ostrel", one, "ostrel-one");
  const long nodeAll = workerPeak(bench, directory, "ostrel", all, "ostrel-all");
  const long bareOne = workerPeak(bench, directory, "bare", one, "bare-one");
  const long bareAll = workerPeak(bench, directory, "bare", all, "bare-all");
  // The host floor holds libldap's whole result while it builds the node's message from it:
  // over the bare loop, which holds only the result, it shows what the message itself takes.
  const long floorOne = workerPeak(bench, directory, "host-floor", one, "floor-one");
  const long floorAll = workerPeak(bench, directory, "host-floor", all, "floor-all");
  const long runOne = runnerPeak(bench, server, one, "run-one");
  const long runAll = runnerPeak(bench, server, all, "run-all");
  const long runJsonAll = runnerPeak(bench, server, all, "run-json-all", "json");

  const std::string size = thousands(static_cast<double>(entries)) + " small entries";
  const auto bytes = [](double count) { return thousands(count) + " B"; };
  report.rows.push_back({"peak RSS, one message of " + size + ", node",
                         mebibytes(nodeAll),
                         mebibytes(bareAll),
                         static_cast<double>(nodeAll) / static_cast<double>(bareAll),
                         "",
                         std::nullopt,
                         {{"entries", entries},
                          {"ostrel_kib", {nodeOne, nodeAll}},
                          {"bare_loop_kib", {bareOne, bareAll}},
                          {"ostrel_run_kib", {runOne, runAll}}}});
  const double nodePerEntry = perEntry(nodeOne, nodeAll);
  const double barePerEntry = perEntry(bareOne, bareAll);
  report.rows.push_back(
      {"memory per small entry, node (bare loop: libldap's result alone)",
       bytes(nodePerEntry),
       bytes(barePerEntry),
       barePerEntry > 0 ? std::optional(nodePerEntry / barePerEntry) : std::nullopt,
       "",
       std::nullopt,
       {}});
  // What the node holds at its peak over what its output message alone takes: the entries
  // are read one by one into the compact record, each of libldap's messages freed at once,
  // and the message is built from the record, each part freed as it is built.
  const double treePerEntry = perEntry(floorOne, floorAll) - barePerEntry;
  Row treeRow{
      "memory per small entry, node, against the output message's own (the host floor's "
      "over the bare loop's)",
      bytes(nodePerEntry),
      bytes(treePerEntry),
      treePerEntry > 0 ? std::optional(nodePerEntry / treePerEntry) : std::nullopt,
      "",
      std::nullopt,
      {{"host_floor_kib", {floorOne, floorAll}}}};
  judge(treeRow, Goal{true, 1.3});
  report.rows.push_back(std::move(treeRow));
  // The runner holds the node's message and writes it out as it reads it: it may add to the
  // node's peak, not multiply it.
  const auto runnerRow = [&](const char *format, long peak) {
    Row row{
        "peak RSS, one message of " + size + ", ostrel-run (" + format + " out), against the node",
        mebibytes(peak) + " (" + bytes(perEntry(runOne, peak)) + " an entry)",
        mebibytes(nodeAll),
        static_cast<double>(peak) / static_cast<double>(nodeAll),
        "",
        std::nullopt,
        {{"ostrel_run_kib", peak}, {"node_kib", nodeAll}}};
    judge(row, Goal{true, 1.5});
    report.rows.push_back(std::move(row));
  };
  runnerRow("XML", runAll);
  runnerRow("JSON", runJsonAll);
}

}  // namespace ostrel::bench
