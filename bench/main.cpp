// ostrel-bench: the node against a bare libldap loop (and scripting peers), in one run.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "bench/cycles.hpp"
#include "bench/suite.hpp"
#include "bench/worker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::bench;

// A worker's lookup arrives as "base<TAB>filter".
Lookup parseLookup(const std::string &text) {
  // Only the first tab separates, so a later one stays in the filter. The text is split after the
  // command line has been parsed, so a missing tab is reported by the handler in main, with exit
  // status 1.
  const auto tab = text.find('\t');
  if (tab == std::string::npos) throw CLI::ValidationError("--lookup", "needs base<TAB>filter");
  return {text.substr(0, tab), text.substr(tab + 1)};
}

int runSuiteCommand(Settings settings, bool tiny) {
  // Comes after parsing, so it works on the settings that the options have already filled.
  if (tiny) settings.makeTiny();
  fs::create_directories(settings.outputDirectory);
  const Report report = runSuite(settings);
  printTable(report, std::cout);
  writeJson(report, settings.outputDirectory / "results.json");
  // The table is printed a second time, into a string. The unnamed file stream closes at the end
  // of this statement, so results.md is complete before its path is shown.
  std::ofstream(settings.outputDirectory / "results.md") << [&] {
    std::ostringstream table;
    printTable(report, table);
    return table.str();
  }();
  // The picture's path is listed below only when this reports that it was drawn.
  const bool drawn = drawCurve(report, settings.outputDirectory);
  std::cout << "\nresults: " << (settings.outputDirectory / "results.json").string() << ", "
            << (settings.outputDirectory / "results.md").string();
  if (drawn) std::cout << ", " << (settings.outputDirectory / "per_entry.png").string();
  std::cout << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // A peer that dies must show as an error from the exchange, not end the suite by signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Taken from the kernel's link rather than argv[0], which may be relative or just a name found
  // through PATH; the suite starts this same program again as its workers.
  const fs::path self = fs::canonical("/proc/self/exe");
  // The program has to sit one folder below the build directory: BUILD/bench/ostrel-bench leads to
  // BUILD, from which the default paths below are formed.
  const fs::path buildDirectory = self.parent_path().parent_path();

  CLI::App app{"ostrel-bench: the node against a bare libldap loop, in one run"};
  // No subcommand means the whole suite; "worker" is the only other mode.
  app.require_subcommand(0, 1);
  Settings settings;
  settings.self = self;
  // These defaults must be set before parsing: the options are bound to the same fields and
  // overwrite them only when given.
  settings.moduleFile = buildDirectory / "plugin" / "ostrel.so";
  settings.outputDirectory = buildDirectory / "bench-results";
  settings.peerDirectory = fs::path(OSTREL_SOURCE_DIR) / "bench" / "peers";
  settings.nodeModules = buildDirectory / "bench-peers" / "node_modules";
  settings.ostrelRun = buildDirectory / "tools" / "ostrel-run";
  bool tiny = false;
  // The file check applies to a path given on the command line, not to the default.
  app.add_option("--module", settings.moduleFile, "the module file")->check(CLI::ExistingFile);
  app.add_option("--out", settings.outputDirectory, "where results and profiles go");
  app.add_option("--message-rounds", settings.messageRounds,
                 "rounds of A B B A, one message each, per message")
      ->check(CLI::PositiveNumber);
  app.add_option("--rounds", settings.rounds, "rounds of A B B A of the other comparisons")
      ->check(CLI::PositiveNumber);
  app.add_option("--messages", settings.messages, "messages per run of a side, one entry each")
      ->check(CLI::PositiveNumber);
  // Takes a comma-separated list, and each name in it is checked on its own against MEASUREMENTS.
  app.add_option("--only", settings.only, "run only these measurements")
      ->check(CLI::IsMember(MEASUREMENTS))
      ->delimiter(',');
  app.add_flag("--peers", settings.peers, "also the python-ldap, ldap3 and ldapjs peers");
  app.add_option("--node-modules", settings.nodeModules, "where ldapjs is installed");
  bool noValgrind = false;
  app.add_flag("--no-valgrind", noValgrind, "leave out what valgrind counts (instructions, leaks)");
  app.add_flag("--tiny", tiny, "every measurement once with tiny counts (CI: timing ignored)");

  // The worker fills its own options, apart from the suite's settings, so --module and --messages
  // after "worker" do not touch those of the suite. Its required options are demanded only when
  // the subcommand is used.
  WorkerOptions worker;
  std::vector<std::string> lookups;
  CLI::App *workerCommand = app.add_subcommand("worker", "one side's cycles (run by the suite)");
  workerCommand->add_option("--module", worker.moduleFile)->required();
  workerCommand->add_option("--side", worker.side)->required()->check(CLI::IsMember(SIDE_NAMES));
  workerCommand->add_option("--messages", worker.messages)->required();
  workerCommand->add_option("--checkpoint", worker.checkpoints);
  workerCommand->add_option("--server", worker.directory.server)->required();
  workerCommand->add_option("--port", worker.directory.port)->required();
  workerCommand->add_option("--bind-dn", worker.directory.bindDn)->required();
  workerCommand->add_option("--lookup", lookups)->required();
  // On a parse error, and also for --help, this macro prints the text and returns from main with
  // CLI11's exit code.
  CLI11_PARSE(app, argc, argv);

  try {
    if (workerCommand->parsed()) {
      // The password comes through the environment because command-line arguments show up in
      // process listings. An unset variable becomes an empty password, as a std::string must not
      // be assigned a null pointer.
      const char *password = std::getenv(PASSWORD_VARIABLE);
      worker.directory.password = password != nullptr ? password : "";
      for (const auto &lookup : lookups) worker.lookups.push_back(parseLookup(lookup));
      // A worker ends here, before anything that creates the output folder or writes a report.
      return runWorker(worker);
    }
    // The flag is negative and the setting positive, so it is turned round once parsing is done.
    settings.valgrind = !noValgrind;
    return runSuiteCommand(settings, tiny);
  } catch (const std::exception &error) {
    std::cerr << "ostrel-bench: " << error.what() << std::endl;
    return 1;
  }
}
