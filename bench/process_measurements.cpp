// Counts taken in worker processes: instructions under callgrind, peak RSS, memcheck's leaks.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>

#include "bench/callgrind_profile.hpp"
#include "bench/measurements.hpp"
#include "bench/subprocess.hpp"
#include "bench/worker.hpp"

namespace ostrel::bench {
namespace {

const char *const SIDES[] = {"ostrel", "bare"};

WorkerOptions workerFor(const Bench &bench, const std::string &side, long messages) {
  return {bench.settings.moduleFile, side, messages, {}, bench.directory, bench.personLookups};
}

Environment passwordEnvironment(const Bench &bench) {
  return {std::string(PASSWORD_VARIABLE) + "=" + bench.directory.password};
}

// Runs the worker under `tool` (empty: directly), with its standard error in `errorFile`;
// gives its standard output.
std::string runWorkerProcess(const Bench &bench, const std::vector<std::string> &tool,
                             const WorkerOptions &options, const std::filesystem::path &errorFile) {
  auto command = tool;
  const auto arguments = workerArguments(bench.settings.self, options);
  command.insert(command.end(), arguments.begin(), arguments.end());
  const Finished finished = runToEnd(command, passwordEnvironment(bench), errorFile);
  if (finished.exitCode != 0) {
    throw std::runtime_error("the " + options.side + " worker failed (exit " +
                             std::to_string(finished.exitCode) + "); see " + errorFile.string());
  }
  return finished.output;
}

// callgrind's total of instructions executed, from the "totals:" line of its output file.
long long callgrindTotal(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("totals:") || line.starts_with("summary:")) {
      return std::stoll(line.substr(line.find(':') + 1));
    }
  }
  throw std::runtime_error("no instruction total in " + file.string());
}

// memcheck's "definitely lost" bytes; a run that freed everything has no such line.
long long definitelyLost(const std::filesystem::path &log) {
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("ERROR SUMMARY") == std::string::npos) {
    throw std::runtime_error("memcheck did not finish; see " + log.string());
  }
  const std::string label = "definitely lost: ";
  const auto at = text.find(label);
  if (at == std::string::npos) return 0;
  std::string digits;
  for (auto c = text.begin() + static_cast<long>(at + label.size());
       c != text.end() && (std::isdigit(static_cast<unsigned char>(*c)) || *c == ','); ++c) {
    if (*c != ',') digits += *c;
  }
  return std::stoll(digits);
}

}  // namespace

void measureInstructions(const Bench &bench, Report &report) {
  const auto &settings = bench.settings;
  const long lengths[] = {settings.instructionsShort, settings.instructionsLong};
  // Counts do not depend on what else runs, so the four runs go at once.
  std::vector<std::future<long long>> totals;
  for (const char *side : SIDES) {
    for (const long messages : lengths) {
      totals.push_back(std::async(std::launch::async, [&bench, side, messages] {
        const auto stem = bench.settings.outputDirectory /
                          ("callgrind." + std::string(side) + "." + std::to_string(messages));
        const auto out = stem.string() + ".out";
        runWorkerProcess(bench, {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out},
                         workerFor(bench, side, messages), stem.string() + ".log");
        return callgrindTotal(out);
      }));
    }
  }
  std::vector<double> perMessage;
  nlohmann::json detail;
  for (std::size_t side = 0; side < 2; ++side) {
    const long long shortRun = totals[side * 2].get();
    const long long longRun = totals[side * 2 + 1].get();
    perMessage.push_back(static_cast<double>(longRun - shortRun) /
                         static_cast<double>(lengths[1] - lengths[0]));
    detail[SIDES[side]] = {{"messages", {lengths[0], lengths[1]}},
                           {"instructions", {shortRun, longRun}}};
  }
  for (const char *side : SIDES) {
    const auto run = [&](long messages) {
      return settings.outputDirectory /
             ("callgrind." + std::string(side) + "." + std::to_string(messages) + ".out");
    };
    writePerMessageProfile(
        run(lengths[0]), lengths[0], run(lengths[1]), lengths[1],
        settings.outputDirectory / ("callgrind." + std::string(side) + ".per-message.txt"));
  }
  const double ratio = perMessage[0] / perMessage[1];
  report.rows.push_back({"client instructions per message (callgrind)", thousands(perMessage[0]),
                         thousands(perMessage[1]), ratio, "≤ 1.00", ratio <= 1.0, detail});
  report.notes.push_back(
      "instructions: everything this process runs per message (node, host, "
      "libldap, libc), the difference of " +
      std::to_string(lengths[0]) + " and " + std::to_string(lengths[1]) +
      " messages; per-function costs in " +
      (settings.outputDirectory / "callgrind.*.per-message.txt").string());
}

void measureMemory(const Bench &bench, Report &report) {
  const auto &settings = bench.settings;
  // Peak RSS and leaks of both sides, four processes at once: neither figure is a time.
  std::vector<std::future<nlohmann::json>> peaks;
  std::vector<std::future<long long>> leaks;
  for (const char *side : SIDES) {
    peaks.push_back(std::async(std::launch::async, [&bench, &settings, side] {
      auto options = workerFor(bench, side, settings.rssLong);
      options.checkpoints = {settings.rssShort, settings.rssLong};
      const auto log = settings.outputDirectory / ("rss." + std::string(side) + ".log");
      return nlohmann::json::parse(runWorkerProcess(bench, {}, options, log));
    }));
    if (!settings.valgrind) continue;
    leaks.push_back(std::async(std::launch::async, [&bench, &settings, side] {
      const auto log = settings.outputDirectory / ("memcheck." + std::string(side) + ".log");
      runWorkerProcess(
          bench, {"valgrind", "--tool=memcheck", "--leak-check=full", "--log-file=" + log.string()},
          workerFor(bench, side, settings.leakMessages), log.string() + ".stderr");
      return definitelyLost(log);
    }));
  }
  std::vector<std::pair<long, long>> rss;
  std::vector<std::string> rssText;
  for (auto &peak : peaks) {
    const auto result = peak.get();
    const long first = result["checkpoints"][0]["peak_rss_kib"];
    const long last = result["checkpoints"][1]["peak_rss_kib"];
    rss.emplace_back(first, last);
    char drift[32];
    std::snprintf(drift, sizeof drift, "%+.2f%%", 100.0 * (last - first) / first);
    rssText.push_back(thousands(first) + " → " + thousands(last) + " KiB (" + drift + ")");
  }
  const double growth = static_cast<double>(rss[0].second) / static_cast<double>(rss[0].first);
  report.rows.push_back({"peak RSS after " + thousands(settings.rssShort) + " → " +
                             thousands(settings.rssLong) + " messages",
                         rssText[0],
                         rssText[1],
                         growth,
                         "< 1.01",
                         growth < 1.01,
                         {{"ostrel_kib", {rss[0].first, rss[0].second}},
                          {"bare_loop_kib", {rss[1].first, rss[1].second}}}});
  if (leaks.empty()) return;
  const long long ostrelLost = leaks[0].get();
  const long long bareLost = leaks[1].get();
  report.rows.push_back(
      {"definitely lost over " + thousands(settings.leakMessages) + " messages (memcheck)",
       thousands(static_cast<double>(ostrelLost)) + " B",
       thousands(static_cast<double>(bareLost)) + " B",
       std::nullopt,
       "0 B",
       ostrelLost == 0,
       {{"ostrel_bytes", ostrelLost}, {"bare_loop_bytes", bareLost}}});
}

}  // namespace ostrel::bench
