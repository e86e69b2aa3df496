// Threads that pay off: kept answers on 1, 8 and 16 threads, in the node and in ostrel-run,
// and 16 threads sharing 8 kept connections against 16 connections of their own.
#include <ldap.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cycles.hpp"
#include "bench/interleave.hpp"
#include "bench/measurements.hpp"
#include "bench/option_sides.hpp"
#include "bench/runner_instructions.hpp"
#include "bench/subprocess.hpp"

namespace ostrel::bench {
namespace {

namespace fs = std::filesystem;

// The questions asked over and over: 100 people, each answered from memory after its first.
constexpr int ASKED_PEOPLE = 100;
// Where the threads must pay off, and the thread counts beside it.
constexpr int GOAL_THREADS = 8;
constexpr int THREAD_COUNTS[] = {GOAL_THREADS, 16};
constexpr double GOAL_SPEED_UP = 2.5;

std::vector<Lookup> askedLookups(const Bench &bench) {
  return personLookups(bench.suffix, ASKED_PEOPLE, bench.settings.people);
}

nlohmann::json ratesDetail(const Paired &paired, const char *a, const char *b) {
  return {{"unit", "messages/s"},
          {std::string(a) + "_rounds", paired.a},
          {std::string(b) + "_rounds", paired.b},
          {std::string(a) + "_median", paired.medianA},
          {std::string(b) + "_median", paired.medianB},
          {"median_ratio", paired.medianRatio}};
}

// A row of two interleaved rates, A over B, named `work`; `a` and `b` name the sides' rounds.
Row rateRow(std::string work, const Paired &paired, const char *a, const char *b) {
  return Row{std::move(work),
             thousands(paired.medianA),
             thousands(paired.medianB),
             paired.medianRatio,
             "",
             std::nullopt,
             ratesDetail(paired, a, b),
             std::pair{paired.lowerQuartile, paired.upperQuartile}};
}

// A row of `threads` threads against one, judged at the goal's thread count.
Row speedUpRow(const std::string &where, int threads, const Paired &paired) {
  Row row = rateRow("kept answers (CacheSeconds), " + where + ", " + std::to_string(threads) +
                        " threads against 1, messages/s",
                    paired, "threads", "one_thread");
  if (threads == GOAL_THREADS) judge(row, Goal{false, GOAL_SPEED_UP});
  return row;
}

// The node's kept answers: `answers` messages a run, shared out among the threads.
void nodeAnswers(const Bench &bench, ModuleRig &cached, Report &report) {
  const std::vector<Lookup> lookups = askedLookups(bench);
  std::vector<std::unique_ptr<Cycles>> owned;
  const auto threadCycles = [&](int threads) {
    std::vector<Cycles *> cycles;
    for (int thread = 0; thread < threads; ++thread) {
      std::vector<Lookup> own = lookups;
      std::rotate(own.begin(), own.begin() + (thread * 7) % static_cast<int>(own.size()),
                  own.end());
      cycles.push_back(owned.emplace_back(std::make_unique<KeptAnswerCycles>(cached, own)).get());
    }
    return cycles;
  };
  const long answers = bench.settings.answersPerRun;
  const std::vector<Cycles *> one = threadCycles(1);
  for (const int threads : THREAD_COUNTS) {
    const std::vector<Cycles *> many = threadCycles(threads);
    const Paired paired = interleave(
        bench.settings.rounds, [&] { return messagesPerSecond(many, answers / threads); },
        [&] { return messagesPerSecond(one, answers); });
    report.rows.push_back(speedUpRow("in the node", threads, paired));
  }
}

// One run of ostrel-run over `input` on `threads` threads, its output thrown away: the
// messages per second of its own summary, which times the messages and not the start.
double runnerRate(const Bench &bench, const fs::path &work, const fs::path &input, int threads,
                  long messages) {
  const fs::path log = work / ("run." + std::to_string(threads) + ".log");
  const Finished finished =
      runToEnd({"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/null",
                bench.settings.ostrelRun.string(), "--module", bench.settings.moduleFile.string(),
                "--config", (work / "node.conf").string(), "--format", "json", "--lines", "--quiet",
                "--threads", std::to_string(threads), input.string()},
               {"OSTREL_PASSWORD=" + bench.directory.password}, log);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "ostrel-run: N messages: N out, 0 failure, ... (S s)"
  const std::string every =
      std::to_string(messages) + " messages: " + std::to_string(messages) + " out, ";
  const std::size_t summary = text.rfind(every);
  const std::size_t open = text.find('(', summary);
  if (finished.exitCode != 0 || summary == std::string::npos || open == std::string::npos)
    throw std::runtime_error("ostrel-run did not answer every message; see " + log.string());
  return static_cast<double>(messages) / std::stod(text.substr(open + 1));
}

void runnerAnswers(const Bench &bench, Report &report) {
  const fs::path work = bench.settings.outputDirectory / "runner-threads";
  fs::remove_all(work);
  fs::create_directories(work);
  const long messages = bench.settings.answersPerRun;
  writeRunnerConfig(work, bench, "CacheSeconds = 3600\nKeepConnections = 1\n");
  const fs::path input = writeRunnerMessages(work, false, messages, askedLookups(bench));
  for (const int threads : THREAD_COUNTS) {
    const Paired paired = interleave(
        bench.settings.rounds, [&] { return runnerRate(bench, work, input, threads, messages); },
        [&] { return runnerRate(bench, work, input, 1, messages); });
    report.rows.push_back(speedUpRow("in ostrel-run", threads, paired));
  }
  fs::remove_all(work);
}

// The binds that the directory has answered since it started, from its monitor.
long long bindsAnswered(const DirectoryAddress &directory) {
  LDAP *connection = nullptr;
  const std::string url = "ldap://" + directory.server + ":" + std::to_string(directory.port);
  if (ldap_initialize(&connection, url.c_str()) != LDAP_SUCCESS)
    throw std::runtime_error("cannot reach the directory's monitor");
  int version = LDAP_VERSION3;
  ldap_set_option(connection, LDAP_OPT_PROTOCOL_VERSION, &version);
  char attribute[] = "monitorOpCompleted";
  char *attributes[] = {attribute, nullptr};
  LDAPMessage *result = nullptr;
  long long binds = -1;
  if (ldap_search_ext_s(connection, "cn=Bind,cn=Operations,cn=Monitor", LDAP_SCOPE_BASE,
                        "(objectClass=*)", attributes, 0, nullptr, nullptr, nullptr, 0,
                        &result) == LDAP_SUCCESS) {
    if (LDAPMessage *entry = ldap_first_entry(connection, result)) {
      if (berval **values = ldap_get_values_len(connection, entry, attribute)) {
        if (values[0] != nullptr)
          binds = std::stoll(std::string(values[0]->bv_val, values[0]->bv_len));
        ldap_value_free_len(values);
      }
    }
  }
  ldap_msgfree(result);
  ldap_unbind_ext_s(connection, nullptr, nullptr);
  if (binds < 0) throw std::runtime_error("the directory's monitor gave no count of binds");
  return binds;
}

}  // namespace

void measureThreadScaling(const Bench &bench, Report &report) {
  ModuleRig *cached = optionRig(bench.settings.moduleFile, bench.directory, KEPT_ANSWERS);
  if (cached == nullptr) {
    report.rows.push_back(
        remarkRow("threads: skipped, the loaded module does not enumerate CacheSeconds"));
    return;
  }
  {
    // A broker writes the log entries out as they come, as the runner does through its sink;
    // the stand-in host's record of them for its tests is one list behind one lock, which
    // would measure that record, not the node.
    host::setLogSink([](const host::LogEntryView &) {}, false);
    struct Restore {
      ~Restore() { host::setLogSink({}); }
    } restore;
    nodeAnswers(bench, *cached, report);
  }
  runnerAnswers(bench, report);
}

void measurePoolSharing(const Bench &bench, Report &report) {
  constexpr int THREADS = 16;
  constexpr int SHARED = 8;
  static const NodeOptions sharedEight{{u"KeepConnections", u"8"}};
  static const NodeOptions ownSixteen{{u"KeepConnections", u"16"}};
  ModuleRig *fewer = optionRig(bench.settings.moduleFile, bench.directory, sharedEight);
  ModuleRig *asMany = optionRig(bench.settings.moduleFile, bench.directory, ownSixteen);
  if (fewer == nullptr || asMany == nullptr) {
    report.rows.push_back(
        remarkRow("shared kept connections: skipped, the loaded module does not enumerate "
                  "KeepConnections"));
    return;
  }
  const long perThread = bench.settings.poolLookups / THREADS;
  std::vector<std::unique_ptr<Cycles>> owned;
  const auto threadCycles = [&](ModuleRig &rig, int threads) {
    std::vector<Cycles *> cycles;
    for (int thread = 0; thread < threads; ++thread) {
      std::vector<Lookup> own = bench.personLookups;
      std::rotate(own.begin(), own.begin() + (thread * 97) % static_cast<int>(own.size()),
                  own.end());
      cycles.push_back(owned.emplace_back(std::make_unique<ModuleCycles>(rig, own)).get());
    }
    return cycles;
  };
  const std::vector<Cycles *> sharing = threadCycles(*fewer, THREADS);
  const std::vector<Cycles *> owning = threadCycles(*asMany, THREADS);
  // The first run of each node, from no connection at all: every bind it makes is counted.
  long long mostBinds = 0;
  const auto countedRun = [&](const std::vector<Cycles *> &cycles) {
    const long long before = bindsAnswered(bench.directory);
    const double rate = messagesPerSecond(cycles, perThread);
    mostBinds = std::max(mostBinds, bindsAnswered(bench.directory) - before);
    return rate;
  };
  long long binds = 0;
  {
    const long long before = bindsAnswered(bench.directory);
    messagesPerSecond(sharing, perThread);
    binds = bindsAnswered(bench.directory) - before;
  }
  const Paired paired = interleave(
      bench.settings.rounds, [&] { return countedRun(sharing); },
      [&] { return messagesPerSecond(owning, perThread); });
  const std::string lookups = thousands(static_cast<double>(perThread * THREADS));
  Row bindRow{std::to_string(THREADS) + " threads, KeepConnections=" + std::to_string(SHARED) +
                  ", binds for " + lookups + " lookups from no connection (most in a later run)",
              thousands(static_cast<double>(binds)) + " (" +
                  thousands(static_cast<double>(mostBinds)) + ")",
              "",
              static_cast<double>(std::max(binds, mostBinds)),
              "",
              std::nullopt,
              {{"first_run_binds", binds}, {"most_binds_in_a_later_run", mostBinds}}};
  judge(bindRow, Goal{true, 24});
  report.rows.push_back(std::move(bindRow));
  Row speedRow =
      rateRow(std::to_string(THREADS) + " threads, KeepConnections=" + std::to_string(SHARED) +
                  " against KeepConnections=" + std::to_string(THREADS) + ", messages/s",
              paired, "shared", "own");
  judge(speedRow, Goal{false, 0.95});
  report.rows.push_back(std::move(speedRow));
  // Context: as many threads as kept connections, each with its own. The shared node can go
  // no faster than this, since each connection carries one search at a time.
  const std::vector<Cycles *> asManyAsKept = threadCycles(*fewer, SHARED);
  const Paired ceiling = interleave(
      bench.settings.rounds, [&] { return messagesPerSecond(sharing, perThread); },
      [&] { return messagesPerSecond(asManyAsKept, perThread * THREADS / SHARED); });
  report.rows.push_back(
      rateRow(std::to_string(THREADS) + " threads against " + std::to_string(SHARED) +
                  " threads, both KeepConnections=" + std::to_string(SHARED) + ", messages/s",
              ceiling, "sixteen", "eight"));
}

}  // namespace ostrel::bench
