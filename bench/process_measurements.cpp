// Counts taken in worker processes: instructions under callgrind, peak RSS, memcheck's leaks.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "bench/instruction_counter.hpp"
#include "bench/measurements.hpp"
#include "bench/runner_instructions.hpp"
#include "bench/subprocess.hpp"
#include "bench/worker.hpp"

namespace ostrel::bench {
namespace {

// The order matters: measureMemory reads index 0 as the node's figures and index 1 as the bare
// loop's.
const char *const SIDES[] = {"ostrel", "bare"};

// A count per message, to the tenth where it is not whole.
std::string fixedCount(double count) {
  char text[32];
  // Wholeness is tested before rounding: 12 prints as "12", 12.5 as "12.5", and 12.04 as "12.0",
  // which shows that it is not quite whole.
  std::snprintf(text, sizeof text, count == static_cast<long long>(count) ? "%.0f" : "%.1f", count);
  return text;
}

// The person lookups on the bench's own directory, for `messages` messages; measureMemory adds its
// checkpoints to the result afterwards.
WorkerOptions workerFor(const Bench &bench, const std::string &side, long messages) {
  return {bench.settings.moduleFile, side, messages, {}, bench.directory, bench.personLookups};
}

// Runs the worker under `tool` (empty: directly); gives its standard output.
std::string runWorkerProcess(const Bench &bench, const std::vector<std::string> &tool,
                             const WorkerOptions &options, const std::filesystem::path &errorFile,
                             const Environment &extra = {}) {
  // The qualified name selects the namespace's own function, which takes the executable first;
  // this overload fills that in from the settings.
  return ostrel::bench::runWorkerProcess(bench.settings.self, tool, options, errorFile, extra);
}

// memcheck's "definitely lost" bytes; a run that freed everything has no such line.
long long definitelyLost(const std::filesystem::path &log) {
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The summary line is the sign of a finished run. Without this test a log cut short would have
  // no "definitely lost" line either, and would pass for zero bytes.
  if (text.find("ERROR SUMMARY") == std::string::npos) {
    throw std::runtime_error("memcheck did not finish; see " + log.string());
  }
  const std::string label = "definitely lost: ";
  // The colon matters: memcheck's single loss records say "definitely lost in loss record", and
  // only the leak summary has the label with a colon and the total.
  const auto at = text.find(label);
  if (at == std::string::npos) return 0;
  std::string digits;
  // Reads up to the first character that is neither digit nor comma and drops the commas:
  // "definitely lost: 1,234 bytes in 5 blocks" gives 1234.
  for (auto c = text.begin() + static_cast<long>(at + label.size());
       c != text.end() && (std::isdigit(static_cast<unsigned char>(*c)) || *c == ','); ++c) {
    if (*c != ',') digits += *c;
  }
  return std::stoll(digits);
}

}  // namespace

// First starts every count, under a stem made of side and work, then waits for them all, and only
// then builds the rows by looking the stems up again. A new row therefore needs a matching count
// started in the first half.
void measureInstructions(const Bench &bench, Report &report) {
  const auto &settings = bench.settings;
  InstructionCounter counter(settings.self, settings.outputDirectory);
  // The worker's own message number stays 0 here; the two run lengths go to the counter, which
  // gets the cost of a message from their difference, so that start-up cancels out.
  auto count = [&](const std::string &side, const std::string &what, std::vector<Lookup> lookups,
                   long shortRun, long longRun) {
    counter.start("callgrind." + side + "." + what,
                  {settings.moduleFile, side, 0, {}, bench.directory, std::move(lookups)}, shortRun,
                  longRun);
  };
  // The node, its floors, and the typical C client, each in both designs where it has them.
  const std::vector<std::string> designs{"ostrel", "host-floor", "libldap-floor", "bare"};
  // Stays empty without a kept rig, so no kept side is started; the kept rows further down are
  // guarded by the same condition and must stay so.
  std::vector<std::string> kept;
  if (bench.keptRig) {
    for (const auto &design : designs) kept.push_back(design + "-kept");
  }
  for (const auto &side : designs) {
    count(side, "message", bench.personLookups, settings.instructionsShort,
          settings.instructionsLong);
  }
  for (const auto &side : kept) {
    count(side, "message", bench.personLookups, settings.instructionsShort,
          settings.instructionsLong);
  }
  // Sizes above the number of bulk entries are left out, as the directory could not fill them. The
  // rest keep the order of RESULT_SIZES, which the code below relies on: 1 first, the largest
  // last.
  std::vector<int> sizes;
  for (const int size : RESULT_SIZES) {
    if (size <= settings.bulk) sizes.push_back(size);
  }
  for (const int size : sizes) {
    for (const auto &side : designs) {
      // Runs of one and two messages, so the difference is a single message of this size.
      count(side, "entries-" + std::to_string(size),
            {bulkLookup(bench.suffix, size, settings.bulk)}, 1, 2);
    }
  }
  counter.finishAll();
  // Must spell the stem exactly as `count` did.
  const auto of = [&](const std::string &side, const std::string &what) {
    return counter.result("callgrind." + side + "." + what).perMessage;
  };
  // A row of `side` against `against`, judged against the goal when there is one: counts
  // repeat exactly, so no noise enters the verdict.
  const auto row = [&](const std::string &work, const std::string &side, const std::string &against,
                       const std::string &what, std::optional<Goal> goal) {
    // The empty target and the missing verdict stay as they are in a row without a goal, which
    // then only informs.
    Row added{work,
              thousands(of(side, what)),
              thousands(of(against, what)),
              of(side, what) / of(against, what),
              "",
              std::nullopt,
              {{side, counter.result("callgrind." + side + "." + what).detail},
               {against, counter.result("callgrind." + against + "." + what).detail}}};
    if (goal) judge(added, *goal);
    report.rows.push_back(std::move(added));
  };
  // What the node adds to a lookup, over the least the host and libldap cost: at most 5% a
  // message, kept or not, and 3% for each further entry.
  const Goal nearFloor{true, 1.05};
  const Goal furtherNearFloor{true, 1.03};
  row("client instructions per message, against the host floor", "ostrel", "host-floor", "message",
      nearFloor);
  row("client instructions per message, host floor against the libldap floor", "host-floor",
      "libldap-floor", "message", std::nullopt);
  row("client instructions per message, against a typical C client (the bare loop)", "ostrel",
      "bare", "message", std::nullopt);
  // Passes on the node's count from above, so that the runner's rows rest on the same figure as
  // the rows here.
  measureRunnerInstructions(bench, of("ostrel", "message"), report);
  if (bench.keptRig) {
    const std::string keep = "KeepConnections=" + std::to_string(KEPT_CONNECTIONS);
    row("client instructions per message, " + keep + ", against the kept host floor", "ostrel-kept",
        "host-floor-kept", "message", nearFloor);
    row("client instructions per message, kept host floor against the kept libldap floor",
        "host-floor-kept", "libldap-floor-kept", "message", std::nullopt);
    row("client instructions per message, " + keep + ", against a kept typical C client",
        "ostrel-kept", "bare-kept", "message", std::nullopt);
  }
  // A further entry needs a second size to be measured against. With a small bulk directory the
  // function ends here, without the per-entry rows, the curve or the closing note.
  if (sizes.size() < 2) return;

  // Each entry beyond the first, from one message at each size: as the wall-time curve has
  // them, but repeatable. The result tree is built the same way whether the connection is
  // kept or not, so this is the further entry of either design.
  const auto further = [&](const std::string &side, std::size_t at) {
    // Takes the one-entry message off the larger one and spreads the rest over the added entries:
    // 100,000 instructions for 1 entry and 599,000 for 500 give 499,000 / 499 = 1,000 each. `at`
    // must be at least 1, since the first size would divide by zero.
    return (of(side, "entries-" + std::to_string(sizes[at])) - of(side, "entries-1")) /
           (sizes[at] - 1);
  };
  const std::size_t last = sizes.size() - 1;
  const std::string largest = thousands(sizes.back());
  const auto furtherRow = [&](const std::string &work, const std::string &side,
                              const std::string &against, std::optional<Goal> goal) {
    // No detail is attached, because each figure is derived from two counts and not read from one.
    Row added{work,
              thousands(further(side, last)),
              thousands(further(against, last)),
              further(side, last) / further(against, last),
              "",
              std::nullopt,
              {}};
    if (goal) judge(added, *goal);
    report.rows.push_back(std::move(added));
  };
  furtherRow(
      "client instructions per further entry, 1 to " + largest + " entries, against the host floor",
      "ostrel", "host-floor", furtherNearFloor);
  furtherRow("client instructions per further entry, host floor against the libldap floor",
             "host-floor", "libldap-floor", std::nullopt);
  furtherRow("client instructions per further entry, against a typical C client", "ostrel", "bare",
             std::nullopt);
  // The whole message at the largest size, its fixed cost included, where the rows above leave
  // that cost out.
  row("client instructions, " + largest + " entries, against the host floor", "ostrel",
      "host-floor", "entries-" + std::to_string(sizes.back()), std::nullopt);
  std::vector<double> ostrelCosts;
  std::vector<double> floorCosts;
  // Starts at 1, as the first size is the base the others are measured from. The bare loop's cost
  // goes into the curve, the floor's only into the spread row below.
  for (std::size_t at = 1; at < sizes.size(); ++at) {
    ostrelCosts.push_back(further("ostrel", at));
    floorCosts.push_back(further("host-floor", at));
    report.perEntryInstructions.push_back({sizes[at], ostrelCosts.back(), further("bare", at)});
  }
  // A spread needs two points, thus three sizes counting the base.
  if (ostrelCosts.size() >= 2) {
    const auto [low, high] = std::minmax_element(ostrelCosts.begin(), ostrelCosts.end());
    const auto [floorLow, floorHigh] = std::minmax_element(floorCosts.begin(), floorCosts.end());
    // The ratio here is the node's highest cost over its own lowest, not node against floor: 1,000
    // … 1,100 gives 1.1, and a value near 1 means that an entry costs the same however large the
    // result is.
    report.rows.push_back({"client instructions per further entry, " + thousands(sizes[1]) +
                               " to " + largest + " (highest / lowest), against the host floor",
                           thousands(*low) + " … " + thousands(*high),
                           thousands(*floorLow) + " … " + thousands(*floorHigh),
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

namespace {

// strace -c's count of every system call, by name, and the total under "total".
std::map<std::string, long long> systemCallCounts(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::map<std::string, long long> counts;
  std::string line;
  // "% time  seconds  usecs/call  calls  [errors]  syscall": calls is the fourth column.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields),
                                   std::istream_iterator<std::string>()};
    // Keeps only the rows that begin with a percentage; the heading and the dashed rules start
    // with other characters. The size is tested first, so a blank line never reaches words[0].
    if (words.size() < 5 || !std::isdigit(static_cast<unsigned char>(words[0][0]))) continue;
    // The name is taken from the end because the errors column may be blank: "40.00 0.000200 2 100
    // 5 openat" and the same row without the 5 both add 100 to openat.
    counts[words.back()] += std::stoll(words[3]);
  }
  // The rows divide by the total, so a summary without one is an error and not a count of zero.
  if (!counts.contains("total"))
    throw std::runtime_error("no system call total in " + file.string());
  return counts;
}

}  // namespace

// Runs each side at two lengths and keeps the difference, so that the calls of starting and
// stopping cancel: 1,200 calls for 100 messages and 2,200 for 200 make 10 a message. The two
// lengths must differ, as their difference is the divisor.
void measureSystemCalls(const Bench &bench, Report &report) {
  const auto &settings = bench.settings;
  const long lengths[2] = {settings.systemCallsShort, settings.systemCallsLong};
  // Per message, by name: the long run's counts less the short run's, over the messages
  // between them.
  const auto perMessage = [&](const std::string &side) {
    std::map<std::string, long long> runs[2];
    for (int run = 0; run < 2; ++run) {
      const auto stem = settings.outputDirectory /
                        ("strace." + side + "." + std::to_string(lengths[run]) + "-messages");
      // LeakSanitizer cannot run under ptrace, and leaks are memcheck's row: a sanitizer
      // build's worker is counted without it.
      runWorkerProcess(bench, {"strace", "-f", "-c", "-o", stem.string() + ".txt"},
                       workerFor(bench, side, lengths[run]), stem.string() + ".log",
                       {"ASAN_OPTIONS=detect_leaks=0"});
      runs[run] = systemCallCounts(stem.string() + ".txt");
    }
    std::map<std::string, double> each;
    for (const auto &[name, calls] : runs[1]) {
      // A call that the short run never made counts as zero there. "total" is an entry like the
      // others and gets its difference the same way.
      const auto before = runs[0].find(name);
      const double extra =
          static_cast<double>(calls - (before == runs[0].end() ? 0 : before->second)) /
          static_cast<double>(lengths[1] - lengths[0]);
      // Calls made equally often in both runs belong to start-up, so they are left out of the
      // row's detail.
      if (extra != 0) each[name] = extra;
    }
    return each;
  };
  const auto row = [&](const std::string &work, const std::string &side,
                       const std::string &against) {
    // Copies that are not const, since operator[] is used on them; a total dropped above for being
    // zero reads as 0.
    auto ostrel = perMessage(side);
    auto bare = perMessage(against);
    Row added{work,
              fixedCount(ostrel["total"]),
              fixedCount(bare["total"]),
              ostrel["total"] / bare["total"],
              "",
              std::nullopt,
              {{side, ostrel}, {against, bare}}};
    // The target leaves no allowance: the node may make no more calls for a message than the loop
    // it is compared with.
    judge(added, Goal{true, 1.0});
    report.rows.push_back(std::move(added));
  };
  row("system calls per message (strace), against the bare loop", "ostrel", "bare");
  if (bench.keptRig) {
    row("system calls per message, KeepConnections=" + std::to_string(KEPT_CONNECTIONS) +
            ", against a kept bare loop",
        "ostrel-kept", "bare-kept");
  }
}

void measureMemory(const Bench &bench, Report &report) {
  const auto &settings = bench.settings;
  // Peak RSS and leaks of both sides, four processes at once: neither figure is a time.
  std::vector<std::future<nlohmann::json>> peaks;
  std::vector<std::future<long long>> leaks;
  for (const char *side : SIDES) {
    // `side` is captured by value because the loop moves on while the task runs. The references
    // are sound as the futures of std::async wait for their tasks when destroyed, even if an
    // exception leaves this function early.
    peaks.push_back(std::async(std::launch::async, [&bench, &settings, side] {
      auto options = workerFor(bench, side, settings.rssLong);
      // One process reports its peak at both lengths, so the growth is that of a single run and
      // not the difference between two processes.
      options.checkpoints = {settings.rssShort, settings.rssLong};
      const auto log = settings.outputDirectory / ("rss." + std::string(side) + ".log");
      return nlohmann::json::parse(runWorkerProcess(bench, {}, options, log));
    }));
    // Leaves `leaks` empty when valgrind is off, which ends the function before the leak row.
    if (!settings.valgrind) continue;
    leaks.push_back(std::async(std::launch::async, [&bench, &settings, side] {
      const auto log = settings.outputDirectory / ("memcheck." + std::string(side) + ".log");
      // memcheck's report goes to its own log file, apart from the worker's error output, and is
      // read only after the worker has ended. The worker's standard output is not needed here.
      runWorkerProcess(
          bench, {"valgrind", "--tool=memcheck", "--leak-check=full", "--log-file=" + log.string()},
          workerFor(bench, side, settings.leakMessages), log.string() + ".stderr");
      return definitelyLost(log);
    }));
  }
  std::vector<std::pair<long, long>> rss;
  std::vector<std::string> rssText;
  // Taken in the order they were started, whichever finishes first, so the indexes still follow
  // SIDES. A worker's failure is rethrown by get().
  for (auto &peak : peaks) {
    const auto result = peak.get();
    const long first = result["checkpoints"][0]["peak_rss_kib"];
    const long last = result["checkpoints"][1]["peak_rss_kib"];
    rss.emplace_back(first, last);
    char drift[32];
    // The change relative to the first checkpoint, with its sign: 10,000 KiB growing to 10,050
    // shows as +0.50%.
    std::snprintf(drift, sizeof drift, "%+.2f%%", 100.0 * (last - first) / first);
    rssText.push_back(thousands(first) + " → " + thousands(last) + " KiB (" + drift + ")");
  }
  // The node's later peak over its earlier one; the cast keeps the division from being done in
  // integers. Only this side is judged, and the bare loop's figures stand beside it for
  // comparison: 10,050 over 10,000 is 1.005 and passes, 1.01 itself does not.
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
  // Same order as SIDES again; each get() waits for its memcheck run to end.
  const long long ostrelLost = leaks[0].get();
  const long long bareLost = leaks[1].get();
  // No ratio, since the expected figure is zero on both sides. The verdict rests on the node's
  // bytes alone, so a loss in the bare loop is shown but fails nothing.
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
