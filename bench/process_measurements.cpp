// Counts taken in worker processes: instructions under callgrind, peak RSS, memcheck's leaks.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <semaphore>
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
  // Counts do not depend on what else runs, so the runs go side by side, a few at a time.
  std::counting_semaphore<8> slots(8);
  struct Count {
    std::string side;
    std::string stem;  // "callgrind.SIDE.WHAT"
    long lengths[2];
    std::future<long long> totals[2];
  };
  std::vector<Count> counts;
  auto count = [&](const char *side, const std::string &what, std::vector<Lookup> lookups,
                   long shortRun, long longRun) {
    Count &added = counts.emplace_back(
        Count{side, "callgrind." + std::string(side) + "." + what, {shortRun, longRun}, {}});
    for (int run = 0; run < 2; ++run) {
      WorkerOptions options{settings.moduleFile, side,   added.lengths[run], {},
                            bench.directory,     lookups};
      const auto stem = settings.outputDirectory /
                        (added.stem + "." + std::to_string(added.lengths[run]) + "-messages");
      added.totals[run] = std::async(std::launch::async, [&bench, &slots, options, stem] {
        slots.acquire();
        const std::unique_ptr<std::counting_semaphore<8>, void (*)(std::counting_semaphore<8> *)>
            release(&slots, [](std::counting_semaphore<8> *held) { held->release(); });
        const auto out = stem.string() + ".out";
        runWorkerProcess(bench, {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out},
                         options, stem.string() + ".log");
        return callgrindTotal(out);
      });
    }
  };
  for (const char *side : SIDES) {
    count(side, "message", bench.personLookups, settings.instructionsShort,
          settings.instructionsLong);
  }
  std::vector<int> sizes;
  for (const int size : RESULT_SIZES) {
    if (size <= settings.bulk) sizes.push_back(size);
  }
  for (const int size : sizes) {
    for (const char *side : SIDES) {
      count(side, "entries-" + std::to_string(size),
            {bulkLookup(bench.suffix, size, settings.bulk)}, 1, 2);
    }
  }
  // With the connection kept, what the client does around the directory work is most of it.
  const std::size_t keptAt = counts.size();
  if (bench.keptRig) {
    for (const char *side : {"ostrel-kept", "bare-kept"}) {
      count(side, "message", bench.personLookups, settings.instructionsShort,
            settings.instructionsLong);
    }
  }
  // Per message: the difference of the two runs, so that start-up drops out.
  std::vector<double> perMessage;
  nlohmann::json detail;
  for (auto &counted : counts) {
    const long long shortTotal = counted.totals[0].get();
    const long long longTotal = counted.totals[1].get();
    perMessage.push_back(static_cast<double>(longTotal - shortTotal) /
                         static_cast<double>(counted.lengths[1] - counted.lengths[0]));
    detail[counted.stem] = {{"messages", counted.lengths},
                            {"instructions", {shortTotal, longTotal}}};
    const auto run = [&](int at) {
      return settings.outputDirectory /
             (counted.stem + "." + std::to_string(counted.lengths[at]) + "-messages.out");
    };
    writePerMessageProfile(run(0), counted.lengths[0], run(1), counted.lengths[1],
                           settings.outputDirectory / (counted.stem + ".per-message.txt"));
  }
  const double ratio = perMessage[0] / perMessage[1];
  report.rows.push_back({"client instructions per message (callgrind)",
                         thousands(perMessage[0]),
                         thousands(perMessage[1]),
                         ratio,
                         "≤ 1.00",
                         ratio <= 1.0,
                         {{"ostrel", detail[counts[0].stem]}, {"bare", detail[counts[1].stem]}}});

  if (bench.keptRig) {
    const double keptRatio = perMessage[keptAt] / perMessage[keptAt + 1];
    report.rows.push_back(
        {"client instructions per message, KeepConnections=" + std::to_string(KEPT_CONNECTIONS) +
             " and a kept bare loop",
         thousands(perMessage[keptAt]),
         thousands(perMessage[keptAt + 1]),
         keptRatio,
         "",
         std::nullopt,
         {{"ostrel", detail[counts[keptAt].stem]}, {"bare", detail[counts[keptAt + 1].stem]}}});
  }

  // One message at each size: instructions per entry beyond the first, as the wall-time
  // curve has them, but repeatable.
  const auto at = [&](std::size_t size, std::size_t side) {
    return perMessage[2 + size * 2 + side];
  };
  std::vector<double> ostrelCosts;
  std::vector<double> bareCosts;
  for (std::size_t size = 1; size < sizes.size(); ++size) {
    ostrelCosts.push_back((at(size, 0) - at(0, 0)) / (sizes[size] - 1));
    bareCosts.push_back((at(size, 1) - at(0, 1)) / (sizes[size] - 1));
    report.perEntryInstructions.push_back({sizes[size], ostrelCosts.back(), bareCosts.back()});
  }
  if (!ostrelCosts.empty()) {
    const double largest = at(sizes.size() - 1, 0) / at(sizes.size() - 1, 1);
    report.rows.push_back({"client instructions, " + thousands(sizes.back()) + " entries",
                           thousands(at(sizes.size() - 1, 0)),
                           thousands(at(sizes.size() - 1, 1)),
                           largest,
                           "",
                           std::nullopt,
                           {}});
  }
  if (ostrelCosts.size() >= 2) {
    const auto [low, high] = std::minmax_element(ostrelCosts.begin(), ostrelCosts.end());
    const auto [bareLow, bareHigh] = std::minmax_element(bareCosts.begin(), bareCosts.end());
    report.rows.push_back({"client instructions per further entry, " + thousands(sizes[1]) +
                               " to " + thousands(sizes.back()) + " (highest / lowest)",
                           thousands(*low) + " … " + thousands(*high),
                           thousands(*bareLow) + " … " + thousands(*bareHigh),
                           *high / *low,
                           "",
                           std::nullopt,
                           {}});
  }
  report.notes.push_back(
      "instructions: everything the worker process runs per message (node, host, libldap, "
      "libc), the difference of two run lengths; where they go, function by function: "
      "callgrind.*.per-message.txt beside results.json");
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
