// Wall-time comparisons in this process: per message, large results, threads, scripting peers.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "bench/cycles.hpp"
#include "bench/interleave.hpp"
#include "bench/measurements.hpp"
#include "bench/subprocess.hpp"
#include "bench/worker.hpp"

namespace ostrel::bench {
namespace {

nlohmann::json roundsDetail(const Paired &paired, const char *unit) {
  return {{"unit", unit},
          {"ostrel_rounds", paired.a},
          {"bare_loop_rounds", paired.b},
          {"ostrel_median", paired.medianA},
          {"bare_loop_median", paired.medianB},
          {"median_ratio", paired.medianRatio}};
}

// The lookups of one thread: the same people in an order of its own.
std::vector<Lookup> rotated(std::vector<Lookup> lookups, int by) {
  std::rotate(lookups.begin(), lookups.begin() + by % static_cast<int>(lookups.size()),
              lookups.end());
  return lookups;
}

struct PeerProgram {
  std::string name;
  std::vector<std::string> command;
  Environment environment;
};

std::vector<PeerProgram> peerPrograms(const Settings &settings) {
  const auto script = [&](const char *file) { return (settings.peerDirectory / file).string(); };
  // Debian's interpreter, where python3-ldap and python3-ldap3 are installed.
  return {{"python-ldap", {"/usr/bin/python3", script("python_ldap_cycle.py")}, {}},
          {"ldap3", {"/usr/bin/python3", script("ldap3_cycle.py")}, {}},
          {"ldapjs",
           {"node", script("ldapjs_cycle.js")},
           {"NODE_PATH=" + settings.nodeModules.string()}}};
}

// Half the interquartile range of a noise row's ratios, over its median: how far the
// ratio of two identical sides strays in half of the rounds.
double relativeNoise(const Paired &noise) {
  return (noise.upperQuartile - noise.lowerQuartile) / 2 / noise.medianRatio;
}

// A row of interleaved rounds: the median of the rounds' ratios with their spread, judged
// against `goal` (if any) with the noise of the comparable noise row.
Row timedRow(std::string work, std::string ostrel, std::string against, const Paired &paired,
             const std::optional<Goal> &goal, double noise, const char *unit) {
  Row row{std::move(work),
          std::move(ostrel),
          std::move(against),
          paired.medianRatio,
          "",
          std::nullopt,
          roundsDetail(paired, unit),
          std::pair{paired.lowerQuartile, paired.upperQuartile}};
  if (goal) judge(row, *goal, noise);
  return row;
}

Row timeRow(std::string work, const Paired &paired, const std::optional<Goal> &goal, double noise) {
  return timedRow(std::move(work), microseconds(paired.medianA), microseconds(paired.medianB),
                  paired, goal, noise, "s/message");
}

Row rateRow(std::string work, const Paired &paired, const std::optional<Goal> &goal, double noise) {
  return timedRow(std::move(work), thousands(paired.medianA), thousands(paired.medianB), paired,
                  goal, noise, "messages/s");
}

Row noiseRow(std::string work, const Paired &noise, bool rate) {
  return rate ? rateRow(std::move(work), noise, std::nullopt, 0)
              : timeRow(std::move(work), noise, std::nullopt, 0);
}

// One message of each side per round, the sides' own sequences of lookups.
Paired perMessageRounds(int rounds, Cycles &a, Cycles &b) {
  return interleave(
      rounds, [&] { return secondsPerMessage(a, 1); }, [&] { return secondsPerMessage(b, 1); });
}

// One thread per element of each side, `perThread` messages each, per round.
Paired threadRounds(int rounds, const std::vector<Cycles *> &a, const std::vector<Cycles *> &b,
                    long perThread) {
  return interleave(
      rounds, [&] { return messagesPerSecond(a, perThread); },
      [&] { return messagesPerSecond(b, perThread); });
}

// `threads` cycles of each kind that `make` makes, each over the people in an order of its own.
struct ThreadSides {
  std::vector<std::unique_ptr<Cycles>> owned;
  std::vector<std::vector<Cycles *>> sides;
};

ThreadSides threadSides(
    const Bench &bench, int threads,
    const std::vector<std::function<std::unique_ptr<Cycles>(const std::vector<Lookup> &)>>
        &makers) {
  ThreadSides made;
  made.sides.resize(makers.size());
  for (int thread = 0; thread < threads; ++thread) {
    const auto lookups = rotated(bench.personLookups, thread * 97);
    for (std::size_t side = 0; side < makers.size(); ++side) {
      made.sides[side].push_back(made.owned.emplace_back(makers[side](lookups)).get());
    }
  }
  return made;
}

}  // namespace

void measurePerMessage(const Bench &bench, Report &report) {
  const int rounds = bench.settings.messageRounds;
  ModuleCycles module(bench.rig, bench.personLookups);
  const auto bare = bareLoop(bench.directory, bench.personLookups);
  // The bare loop against itself, measured the same way: how far from 1 a ratio strays on
  // this machine at this moment, which decides what is within noise.
  const auto twin = bareLoop(bench.directory, bench.personLookups);
  const Paired noise = perMessageRounds(rounds, *twin, *bare);
  const Paired paired = perMessageRounds(rounds, module, *bare);
  report.rows.push_back(timeRow("per message, one entry found, against the bare loop", paired,
                                Goal{true, 1.03}, relativeNoise(noise)));
  report.rows.push_back(noiseRow("per message, bare loop against itself (noise)", noise, false));
  HostFloorCycles hostFloor(bench.directory, bench.personLookups, false);
  report.rows.push_back(timeRow("per message, against the host floor",
                                perMessageRounds(rounds, module, hostFloor), std::nullopt, 0));
}

void measureLargeResults(const Bench &bench, Report &report) {
  std::vector<int> sizes;
  for (const int size : RESULT_SIZES) {
    if (size <= bench.settings.bulk) sizes.push_back(size);
  }
  std::vector<std::unique_ptr<Cycles>> sides;
  std::vector<std::pair<Round, Round>> pairs;
  const auto pair = [&](std::unique_ptr<Cycles> a, std::unique_ptr<Cycles> b, int size) {
    // About the same entries per round at every size, and no more messages than elsewhere.
    const long messages =
        std::clamp(bench.settings.entriesPerRound / size, 1L, bench.settings.messages);
    auto &first = *sides.emplace_back(std::move(a));
    auto &second = *sides.emplace_back(std::move(b));
    pairs.emplace_back([&first, messages] { return secondsPerMessage(first, messages); },
                       [&second, messages] { return secondsPerMessage(second, messages); });
  };
  for (const int size : sizes) {
    const std::vector<Lookup> lookup{bulkLookup(bench.suffix, size, bench.settings.bulk)};
    pair(std::make_unique<ModuleCycles>(bench.rig, lookup), bareLoop(bench.directory, lookup),
         size);
  }
  // The largest result's bare loop against itself, in the same rounds: the noise of rounds
  // of this length.
  const std::vector<Lookup> largest{bulkLookup(bench.suffix, sizes.back(), bench.settings.bulk)};
  pair(bareLoop(bench.directory, largest), bareLoop(bench.directory, largest), sizes.back());
  const auto results = interleaveAll(bench.settings.rounds, pairs);
  const double noise = relativeNoise(results.back());
  for (std::size_t at = 0; at < sizes.size(); ++at) {
    const bool goal = sizes[at] == 10000;
    report.rows.push_back(
        timeRow(thousands(sizes[at]) + (sizes[at] == 1 ? " entry" : " entries") + " in one message",
                results[at], goal ? std::optional(Goal{true, 1.0}) : std::nullopt, noise));
  }
  report.rows.push_back(
      noiseRow(thousands(sizes.back()) + " entries, bare loop against itself (noise)",
               results.back(), false));
  // The cost of each entry beyond the first, round by round: what the fixed cost of a
  // message (connection, bind, message copy) would hide in a plain time per entry.
  std::vector<double> ostrelCosts;
  std::vector<double> bareCosts;
  for (std::size_t at = 1; at < sizes.size(); ++at) {
    std::vector<double> ostrel;
    std::vector<double> bare;
    for (std::size_t round = 0; round < results[at].a.size(); ++round) {
      ostrel.push_back((results[at].a[round] - results[0].a[round]) / (sizes[at] - 1));
      bare.push_back((results[at].b[round] - results[0].b[round]) / (sizes[at] - 1));
    }
    report.perEntry.push_back({sizes[at], median(ostrel), median(bare)});
    ostrelCosts.push_back(report.perEntry.back().ostrel);
    bareCosts.push_back(report.perEntry.back().bare);
  }
  if (ostrelCosts.size() < 2) return;
  const auto spread = [](const std::vector<double> &costs) {
    const auto [low, high] = std::minmax_element(costs.begin(), costs.end());
    return std::pair{*low, *high};
  };
  const auto [ostrelLow, ostrelHigh] = spread(ostrelCosts);
  const auto [bareLow, bareHigh] = spread(bareCosts);
  const auto range = [](double low, double high) {
    return nanoseconds(low) + " … " + nanoseconds(high);
  };
  Row flatness{"cost per further entry, " + thousands(sizes[1]) + " to " + thousands(sizes.back()) +
                   " entries (highest / lowest)",
               range(ostrelLow, ostrelHigh),
               range(bareLow, bareHigh),
               ostrelHigh / ostrelLow,
               "",
               std::nullopt,
               {{"bare_loop_flatness", bareHigh / bareLow}}};
  judge(flatness, Goal{true, 1.5}, noise);
  report.rows.push_back(std::move(flatness));
}

void measureConcurrency(const Bench &bench, Report &report) {
  const long perThread = bench.settings.messagesPerThread;
  for (const int threads : bench.settings.threads) {
    auto made = threadSides(
        bench, threads,
        {[&](const std::vector<Lookup> &lookups) {
           return std::make_unique<ModuleCycles>(bench.rig, lookups);
         },
         [&](const std::vector<Lookup> &lookups) { return bareLoop(bench.directory, lookups); },
         [&](const std::vector<Lookup> &lookups) { return bareLoop(bench.directory, lookups); }});
    const std::string work =
        std::to_string(threads) + (threads == 1 ? " thread" : " threads") + " on one node";
    const bool goal = threads == 8;
    // At the goal's thread count, the bare loops against as many of their own first.
    double noise = 0;
    Paired noiseRounds;
    if (goal) {
      noiseRounds = threadRounds(bench.settings.rounds, made.sides[2], made.sides[1], perThread);
      noise = relativeNoise(noiseRounds);
    }
    report.rows.push_back(
        rateRow(work + ", messages/s",
                threadRounds(bench.settings.rounds, made.sides[0], made.sides[1], perThread),
                goal ? std::optional(Goal{false, 0.9}) : std::nullopt, noise));
    if (goal) {
      report.rows.push_back(
          noiseRow(std::to_string(threads) + " threads, bare loops against as many (noise)",
                   noiseRounds, true));
    }
  }
}

void measureKeptConnections(const Bench &bench, Report &report) {
  if (!bench.keptRig) {
    report.rows.push_back(
        remarkRow("kept connections: skipped, the loaded module does not enumerate "
                  "KeepConnections"));
    return;
  }
  const std::string keep = "KeepConnections=" + std::to_string(KEPT_CONNECTIONS);
  const int rounds = bench.settings.messageRounds;
  double noise = 0;
  {
    ModuleCycles kept(*bench.keptRig, bench.personLookups);
    const auto bareKept = bareLoop(bench.directory, bench.personLookups, true);
    const auto twin = bareLoop(bench.directory, bench.personLookups, true);
    const Paired noiseRounds = perMessageRounds(rounds, *twin, *bareKept);
    noise = relativeNoise(noiseRounds);
    report.rows.push_back(
        timeRow("per message, " + keep + " against a bare loop that keeps its connection",
                perMessageRounds(rounds, kept, *bareKept), Goal{true, 1.05}, noise));
    report.rows.push_back(
        noiseRow("per message, kept bare loop against itself (noise)", noiseRounds, false));
    HostFloorCycles hostFloor(bench.directory, bench.personLookups, true);
    report.rows.push_back(timeRow("per message, " + keep + " against the kept host floor",
                                  perMessageRounds(rounds, kept, hostFloor), std::nullopt, 0));
    const std::vector<Lookup> hundred{bulkLookup(bench.suffix, 100, bench.settings.bulk)};
    if (100 <= bench.settings.bulk) {
      ModuleCycles keptHundred(*bench.keptRig, hundred);
      const auto bareHundred = bareLoop(bench.directory, hundred, true);
      report.rows.push_back(
          timeRow("100 entries in one message, " + keep + " against a kept bare loop",
                  perMessageRounds(rounds, keptHundred, *bareHundred), std::nullopt, 0));
    }
    // The speed-up over the node's own per-message design, in rounds of their own: the
    // per-message node's time over the kept node's. The kept side is the shorter and the
    // noisier, so its noise row judges.
    ModuleCycles perMessage(bench.rig, bench.personLookups);
    const Paired speedUp = perMessageRounds(rounds, perMessage, kept);
    report.rows.push_back(
        timedRow("speed-up of " + keep + " over one connection per message, 1 thread",
                 microseconds(speedUp.medianA) + " → " + microseconds(speedUp.medianB), "", speedUp,
                 Goal{false, 2.5}, noise, "s/message"));
  }
  const int threads = KEPT_CONNECTIONS;
  auto made = threadSides(
      bench, threads,
      {[&](const std::vector<Lookup> &lookups) {
         return std::make_unique<ModuleCycles>(*bench.keptRig, lookups);
       },
       [&](const std::vector<Lookup> &lookups) { return bareLoop(bench.directory, lookups, true); },
       [&](const std::vector<Lookup> &lookups) { return bareLoop(bench.directory, lookups, true); },
       [&](const std::vector<Lookup> &lookups) {
         return std::make_unique<ModuleCycles>(bench.rig, lookups);
       }});
  const long perThread = bench.settings.messagesPerThread;
  const Paired noiseRounds =
      threadRounds(bench.settings.rounds, made.sides[2], made.sides[1], perThread);
  const double threadNoise = relativeNoise(noiseRounds);
  report.rows.push_back(
      rateRow(std::to_string(threads) + " threads, " + keep +
                  ", messages/s, against as many kept bare loops",
              threadRounds(bench.settings.rounds, made.sides[0], made.sides[1], perThread),
              Goal{false, 0.9}, threadNoise));
  report.rows.push_back(
      noiseRow(std::to_string(threads) + " threads, kept bare loops against as many (noise)",
               noiseRounds, true));
  const Paired speedUp =
      threadRounds(bench.settings.rounds, made.sides[0], made.sides[3], perThread);
  report.rows.push_back(
      timedRow("speed-up of " + keep + " over one connection per message, " +
                   std::to_string(threads) + " threads",
               thousands(speedUp.medianB) + " → " + thousands(speedUp.medianA) + "/s", "", speedUp,
               Goal{false, 3.0}, threadNoise, "messages/s"));
}

namespace {

// The peers against `module` and `bare` in the same rounds; with `keep`, each peer keeps its
// bound client between messages, as the node and the bare loop given then do.
void comparePeers(const Bench &bench, Report &report, Cycles &module, Cycles &bare, bool keep) {
  const Settings &settings = bench.settings;
  std::vector<std::string> lookupArguments{
      "--server",  bench.directory.server, "--port", std::to_string(bench.directory.port),
      "--bind-dn", bench.directory.bindDn, "--base", bench.personLookups.front().base};
  for (const auto &lookup : bench.personLookups) {
    lookupArguments.insert(lookupArguments.end(), {"--filter", lookup.filter});
  }
  const auto reference = bareLoop(bench.directory, bench.personLookups);
  long expectedValues = 0;
  for (long message = 0; message < settings.messages; ++message) {
    expectedValues += reference->inspect(static_cast<std::size_t>(message)).values;
  }

  std::vector<PeerProgram> programs = peerPrograms(settings);
  std::vector<std::unique_ptr<LineProcess>> processes;
  for (auto &program : programs) {
    auto command = program.command;
    command.insert(command.end(), lookupArguments.begin(), lookupArguments.end());
    if (keep) command.push_back("--keep");
    auto environment = program.environment;
    environment.push_back(std::string(PASSWORD_VARIABLE) + "=" + bench.directory.password);
    processes.push_back(std::make_unique<LineProcess>(command, environment));
  }
  // A peer's answer: "seconds entries values" for the messages it was sent.
  auto peerRound = [&](std::size_t peer) {
    std::istringstream answer(processes[peer]->exchange(std::to_string(settings.messages)));
    double seconds = 0;
    long entries = 0;
    long values = 0;
    if (!(answer >> seconds >> entries >> values)) {
      throw std::runtime_error(programs[peer].name + " gave no timing");
    }
    if (entries != settings.messages || values != expectedValues) {
      throw std::runtime_error(programs[peer].name + " did not read what the bare loop read");
    }
    return seconds / static_cast<double>(settings.messages);
  };

  std::vector<std::vector<double>> overOstrel(programs.size());
  std::vector<std::vector<double>> overBare(programs.size());
  std::vector<std::vector<double>> perMessage(programs.size());
  // Each round runs every side once: the node, the bare loop, the peers, and the next round
  // the other way round, so that no side always goes first. Round -1 warms up.
  for (int round = -1; round < settings.rounds; ++round) {
    double ostrelSeconds = 0;
    double bareSeconds = 0;
    std::vector<double> peerSeconds(programs.size());
    std::vector<std::function<void()>> sides{
        [&] { ostrelSeconds = secondsPerMessage(module, settings.messages); },
        [&] { bareSeconds = secondsPerMessage(bare, settings.messages); }};
    for (std::size_t peer = 0; peer < programs.size(); ++peer) {
      sides.push_back([&, peer] { peerSeconds[peer] = peerRound(peer); });
    }
    if (round % 2 != 0) std::reverse(sides.begin(), sides.end());
    for (const auto &side : sides) side();
    if (round < 0) continue;
    for (std::size_t peer = 0; peer < programs.size(); ++peer) {
      perMessage[peer].push_back(peerSeconds[peer]);
      overOstrel[peer].push_back(peerSeconds[peer] / ostrelSeconds);
      overBare[peer].push_back(peerSeconds[peer] / bareSeconds);
    }
  }
  for (std::size_t peer = 0; peer < programs.size(); ++peer) {
    report.peers.push_back({programs[peer].name + (keep ? ", client kept" : ""),
                            median(perMessage[peer]), median(overOstrel[peer]),
                            median(overBare[peer])});
  }
}

}  // namespace

void measurePeers(const Bench &bench, Report &report) {
  {
    ModuleCycles module(bench.rig, bench.personLookups);
    comparePeers(bench, report, module, *bareLoop(bench.directory, bench.personLookups), false);
  }
  if (!bench.keptRig) {
    report.notes.push_back(
        "peers with a kept client: skipped, the loaded module does not enumerate "
        "KeepConnections");
    return;
  }
  ModuleCycles kept(*bench.keptRig, bench.personLookups);
  comparePeers(bench, report, kept, *bareLoop(bench.directory, bench.personLookups, true), true);
}

}  // namespace ostrel::bench
