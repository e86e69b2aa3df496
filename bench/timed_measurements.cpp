// Wall-time comparisons in this process: per message, large results, threads, scripting peers.
#include <algorithm>
#include <functional>
#include <memory>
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

}  // namespace

void measurePerMessage(const Bench &bench, Report &report) {
  ModuleCycles module(bench.rig, bench.personLookups);
  BareCycles bare(bench.directory, bench.personLookups);
  const int rounds = bench.settings.messageRounds;
  const Paired paired = interleave(
      rounds, [&] { return secondsPerMessage(module, 1); },
      [&] { return secondsPerMessage(bare, 1); });
  report.rows.push_back({"per message, one entry found", microseconds(paired.medianA),
                         microseconds(paired.medianB), paired.medianRatio, "≤ 1.03",
                         paired.medianRatio <= 1.03, roundsDetail(paired, "s/message")});
  // The bare loop against itself, measured the same way: how far from 1 a ratio strays on
  // this machine at this moment, for reading the row above.
  BareCycles twin(bench.directory, bench.personLookups);
  const Paired floor = interleave(
      rounds, [&] { return secondsPerMessage(twin, 1); },
      [&] { return secondsPerMessage(bare, 1); });
  report.rows.push_back({"per message, bare loop against itself (noise)",
                         microseconds(floor.medianA), microseconds(floor.medianB),
                         floor.medianRatio, "", std::nullopt, roundsDetail(floor, "s/message")});
}

void measureLargeResults(const Bench &bench, Report &report) {
  std::vector<int> sizes;
  for (const int size : RESULT_SIZES) {
    if (size <= bench.settings.bulk) sizes.push_back(size);
  }
  std::vector<std::unique_ptr<Cycles>> sides;
  std::vector<std::pair<Round, Round>> pairs;
  for (const int size : sizes) {
    const std::vector<Lookup> lookup{bulkLookup(bench.suffix, size, bench.settings.bulk)};
    auto &module = *sides.emplace_back(std::make_unique<ModuleCycles>(bench.rig, lookup));
    auto &bare = *sides.emplace_back(std::make_unique<BareCycles>(bench.directory, lookup));
    // About the same entries per round at every size, and no more messages than elsewhere.
    const long messages =
        std::clamp(bench.settings.entriesPerRound / size, 1L, bench.settings.messages);
    pairs.emplace_back([&module, messages] { return secondsPerMessage(module, messages); },
                       [&bare, messages] { return secondsPerMessage(bare, messages); });
  }
  const auto results = interleaveAll(bench.settings.rounds, pairs);
  for (std::size_t at = 0; at < sizes.size(); ++at) {
    const bool goal = sizes[at] == 10000;
    report.rows.push_back(
        {thousands(sizes[at]) + (sizes[at] == 1 ? " entry" : " entries") + " in one message",
         microseconds(results[at].medianA), microseconds(results[at].medianB),
         results[at].medianRatio, goal ? "≤ 1.00" : "",
         goal ? std::optional(results[at].medianRatio <= 1.0) : std::nullopt,
         roundsDetail(results[at], "s/message")});
  }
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
  const double flatness = ostrelHigh / ostrelLow;
  const auto range = [](double low, double high) {
    return nanoseconds(low) + " … " + nanoseconds(high);
  };
  report.rows.push_back({"cost per further entry, " + thousands(sizes[1]) + " to " +
                             thousands(sizes.back()) + " entries (highest / lowest)",
                         range(ostrelLow, ostrelHigh),
                         range(bareLow, bareHigh),
                         flatness,
                         "≤ 1.50",
                         flatness <= 1.5,
                         {{"bare_loop_flatness", bareHigh / bareLow}}});
}

void measureConcurrency(const Bench &bench, Report &report) {
  for (const int threads : bench.settings.threads) {
    std::vector<std::unique_ptr<Cycles>> owned;
    std::vector<Cycles *> module;
    std::vector<Cycles *> bare;
    for (int thread = 0; thread < threads; ++thread) {
      const auto lookups = rotated(bench.personLookups, thread * 5);
      module.push_back(
          owned.emplace_back(std::make_unique<ModuleCycles>(bench.rig, lookups)).get());
      bare.push_back(
          owned.emplace_back(std::make_unique<BareCycles>(bench.directory, lookups)).get());
    }
    const long perThread = bench.settings.messagesPerThread;
    const Paired paired = interleave(
        bench.settings.rounds, [&] { return messagesPerSecond(module, perThread); },
        [&] { return messagesPerSecond(bare, perThread); });
    const bool goal = threads == 8;
    report.rows.push_back({std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
                               " on one node, messages/s",
                           thousands(paired.medianA), thousands(paired.medianB), paired.medianRatio,
                           goal ? "≥ 0.90" : "",
                           goal ? std::optional(paired.medianRatio >= 0.9) : std::nullopt,
                           roundsDetail(paired, "messages/s")});
  }
}

void measureKeptConnections(const Bench &bench, Report &report) {
  if (!bench.keptRig) {
    report.rows.push_back(
        {"kept connections: skipped, the loaded module does not enumerate "
         "KeepConnections",
         "",
         "",
         std::nullopt,
         "",
         std::nullopt,
         {}});
    return;
  }
  const std::string keep = "KeepConnections=" + std::to_string(KEPT_CONNECTIONS);
  const int rounds = bench.settings.messageRounds;
  {
    ModuleCycles kept(*bench.keptRig, bench.personLookups);
    BareKeptCycles bareKept(bench.directory, bench.personLookups);
    const Paired paired = interleave(
        rounds, [&] { return secondsPerMessage(kept, 1); },
        [&] { return secondsPerMessage(bareKept, 1); });
    report.rows.push_back(
        {"per message, " + keep + " against a bare loop that keeps its connection",
         microseconds(paired.medianA), microseconds(paired.medianB), paired.medianRatio, "≤ 1.05",
         paired.medianRatio <= 1.05, roundsDetail(paired, "s/message")});
    // The speed-up over the node's own per-message design, in rounds of their own: the
    // per-message node's time over the kept node's.
    ModuleCycles perMessage(bench.rig, bench.personLookups);
    const Paired speedUp = interleave(
        rounds, [&] { return secondsPerMessage(perMessage, 1); },
        [&] { return secondsPerMessage(kept, 1); });
    report.rows.push_back({"speed-up of " + keep + " over one connection per message, 1 thread",
                           microseconds(speedUp.medianA) + " → " + microseconds(speedUp.medianB),
                           "", speedUp.medianRatio, "≥ 2.5", speedUp.medianRatio >= 2.5,
                           roundsDetail(speedUp, "s/message")});
  }
  const int threads = KEPT_CONNECTIONS;
  std::vector<std::unique_ptr<Cycles>> owned;
  std::vector<Cycles *> kept;
  std::vector<Cycles *> bareKept;
  std::vector<Cycles *> perMessage;
  for (int thread = 0; thread < threads; ++thread) {
    const auto lookups = rotated(bench.personLookups, thread * 5);
    kept.push_back(
        owned.emplace_back(std::make_unique<ModuleCycles>(*bench.keptRig, lookups)).get());
    bareKept.push_back(
        owned.emplace_back(std::make_unique<BareKeptCycles>(bench.directory, lookups)).get());
    perMessage.push_back(
        owned.emplace_back(std::make_unique<ModuleCycles>(bench.rig, lookups)).get());
  }
  const long perThread = bench.settings.messagesPerThread;
  const Paired paired = interleave(
      bench.settings.rounds, [&] { return messagesPerSecond(kept, perThread); },
      [&] { return messagesPerSecond(bareKept, perThread); });
  report.rows.push_back({std::to_string(threads) + " threads, " + keep +
                             ", messages/s, against as many kept bare loops",
                         thousands(paired.medianA), thousands(paired.medianB), paired.medianRatio,
                         "≥ 0.90", paired.medianRatio >= 0.9, roundsDetail(paired, "messages/s")});
  const Paired speedUp = interleave(
      bench.settings.rounds, [&] { return messagesPerSecond(kept, perThread); },
      [&] { return messagesPerSecond(perMessage, perThread); });
  report.rows.push_back({"speed-up of " + keep + " over one connection per message, " +
                             std::to_string(threads) + " threads",
                         thousands(speedUp.medianB) + " → " + thousands(speedUp.medianA) + "/s", "",
                         speedUp.medianRatio, "≥ 3.0", speedUp.medianRatio >= 3.0,
                         roundsDetail(speedUp, "messages/s")});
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
  BareCycles reference(bench.directory, bench.personLookups);
  long expectedValues = 0;
  for (long message = 0; message < settings.messages; ++message) {
    expectedValues += reference.inspect(static_cast<std::size_t>(message)).values;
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
    BareCycles bare(bench.directory, bench.personLookups);
    comparePeers(bench, report, module, bare, false);
  }
  if (!bench.keptRig) {
    report.notes.push_back(
        "peers with a kept client: skipped, the loaded module does not enumerate "
        "KeepConnections");
    return;
  }
  ModuleCycles kept(*bench.keptRig, bench.personLookups);
  BareKeptCycles bareKept(bench.directory, bench.personLookups);
  comparePeers(bench, report, kept, bareKept, true);
}

}  // namespace ostrel::bench
