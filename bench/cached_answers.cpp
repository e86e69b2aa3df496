// Kept answers (CacheSeconds): a cached answer against the kept-connection lookup, on one
// thread and on eight, what a full cache of small answers holds in memory, and a cached
// answer's instructions against the least the host needs for the same message.
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cycles.hpp"
#include "bench/instruction_counter.hpp"
#include "bench/interleave.hpp"
#include "bench/measurements.hpp"
#include "bench/option_sides.hpp"

namespace ostrel::bench {
namespace {

constexpr std::u16string_view CACHE_SECONDS = u"CacheSeconds";
// The answers of a full cache, CacheEntries' default.
constexpr int FULL_CACHE = 10000;

// A node that keeps answers for an hour and keeps connections; null when the loaded module
// does not cache.
ModuleRig *cachingRig(const Bench &bench) {
  return optionRig(bench.settings.moduleFile, bench.directory, KEPT_ANSWERS);
}

// `count` questions of one small entry each, all different: each person asked in ten ways.
std::vector<Lookup> distinctSmallLookups(const Bench &bench, int count) {
  const int people = bench.settings.people;
  const std::vector<Lookup> everyone = personLookups(bench.suffix, people, people);
  std::vector<Lookup> lookups;
  for (int i = 0; i < count; ++i) {
    Lookup person = everyone[static_cast<std::size_t>(i % people)];
    person.filter = "(|" + person.filter + "(cn=unused" + std::to_string(i) + "))";
    lookups.push_back(std::move(person));
  }
  return lookups;
}

std::vector<Cycles *> threadCycles(ModuleRig &rig, const Bench &bench, int threads,
                                   std::vector<std::unique_ptr<Cycles>> &owned) {
  std::vector<Cycles *> cycles;
  for (int thread = 0; thread < threads; ++thread) {
    std::vector<Lookup> lookups = bench.personLookups;
    std::rotate(lookups.begin(), lookups.begin() + (thread * 5) % lookups.size(), lookups.end());
    cycles.push_back(owned.emplace_back(std::make_unique<ModuleCycles>(rig, lookups)).get());
  }
  return cycles;
}

nlohmann::json detailOf(const Paired &paired, const char *unit) {
  return {{"unit", unit},
          {"cached_rounds", paired.a},
          {"kept_rounds", paired.b},
          {"cached_median", paired.medianA},
          {"kept_median", paired.medianB},
          {"median_ratio", paired.medianRatio}};
}

// A kept answer against the least the host needs to build the same message: both answer
// every question once before the messages counted, so that each counted one is answered
// from memory.
void countKeptAnswerInstructions(const Bench &bench, ModuleRig &cached, Report &report) {
  KeptAnswerCycles answers(cached, bench.personLookups);
  KeptAnswerFloorCycles floor(bench.directory, bench.personLookups);
  for (std::size_t message = 0; message < bench.personLookups.size(); ++message) {
    answers.inspect(message);
    floor.inspect(message);
    if (answers.inspected() != floor.inspected()) {
      throw std::runtime_error("the kept answer floor's message differs from the node's:\n" +
                               host::describe(floor.inspected()) + "\nand\n" +
                               host::describe(answers.inspected()));
    }
  }
  const auto &settings = bench.settings;
  InstructionCounter counter(settings.self, settings.outputDirectory);
  for (const char *side : {"ostrel-kept-answers", "host-floor-kept-answers"}) {
    counter.start(std::string("callgrind.") + side + ".message",
                  {settings.moduleFile, side, 0, {}, bench.directory, bench.personLookups},
                  settings.instructionsShort, settings.instructionsLong);
  }
  const InstructionCount &node = counter.result("callgrind.ostrel-kept-answers.message");
  const InstructionCount &least = counter.result("callgrind.host-floor-kept-answers.message");
  Row added{
      "client instructions per message, a kept answer against the least the host needs "
      "for the same output",
      thousands(node.perMessage),
      thousands(least.perMessage),
      node.perMessage / least.perMessage,
      "",
      std::nullopt,
      {{"ostrel-kept-answers", node.detail}, {"host-floor-kept-answers", least.detail}}};
  judge(added, Goal{true, 1.10});
  report.rows.push_back(std::move(added));
}

}  // namespace

void measureCachedAnswers(const Bench &bench, Report &report) {
  ModuleRig *cached = cachingRig(bench);
  if (cached == nullptr || bench.keptRig == nullptr) {
    report.rows.push_back(
        remarkRow("kept answers: skipped, the loaded module does not enumerate "
                  "CacheSeconds and KeepConnections"));
    return;
  }
  const std::string keep = "KeepConnections=" + std::to_string(KEPT_CONNECTIONS);
  {
    ModuleCycles answers(*cached, bench.personLookups);
    ModuleCycles kept(*bench.keptRig, bench.personLookups);
    // The ratio is the kept lookup's time over the cached answer's: the speed-up.
    const Paired paired = interleave(
        bench.settings.messageRounds, [&] { return secondsPerMessage(kept, 1); },
        [&] { return secondsPerMessage(answers, 1); });
    report.rows.push_back(
        {"per message, a kept answer (CacheSeconds) against " + keep + ", speed-up, 1 thread",
         microseconds(paired.medianB), microseconds(paired.medianA), paired.medianRatio, "≥ 5",
         paired.medianRatio >= 5, detailOf(paired, "s/message")});
  }
  {
    const int threads = KEPT_CONNECTIONS;
    std::vector<std::unique_ptr<Cycles>> owned;
    std::vector<Cycles *> answers = threadCycles(*cached, bench, threads, owned);
    std::vector<Cycles *> kept = threadCycles(*bench.keptRig, bench, threads, owned);
    const long perThread = bench.settings.messagesPerThread;
    const Paired paired = interleave(
        bench.settings.rounds, [&] { return messagesPerSecond(answers, perThread); },
        [&] { return messagesPerSecond(kept, perThread); });
    report.rows.push_back({std::to_string(threads) + " threads, kept answers against " + keep +
                               ", messages/s, speed-up",
                           thousands(paired.medianA), thousands(paired.medianB), paired.medianRatio,
                           "≥ 5", paired.medianRatio >= 5, detailOf(paired, "messages/s")});
  }
  {
    // A node of its own, so that the heap's growth is its answers alone: every message's own
    // blocks are back with the allocator when it returns.
    // Never destroyed either, for processRig's reason.
    static ModuleRig *const full = [&bench] {
      ModuleRig *made = new ModuleRig(bench.settings.moduleFile, bench.directory);
      made->set(CACHE_SECONDS, u"3600");
      made->set(KEEP_CONNECTIONS, u"1");
      return made;
    }();
    const std::vector<Lookup> lookups = distinctSmallLookups(bench, FULL_CACHE);
    ModuleCycles fill(*full, lookups);
    fill.run(0);  // the connection and the cache themselves are not the answers' cost
    const std::size_t before = mallinfo2().uordblks;
    for (std::size_t message = 1; message < lookups.size(); ++message) fill.run(message);
    const double bytes = static_cast<double>(mallinfo2().uordblks - before);
    const double perAnswer = bytes / static_cast<double>(lookups.size() - 1);
    report.rows.push_back({"memory of a full cache of " + thousands(FULL_CACHE) +
                               " small answers (one person entry each)",
                           thousands(bytes / 1024) + " KiB",
                           thousands(perAnswer) + " B/answer",
                           std::nullopt,
                           "",
                           std::nullopt,
                           {{"heap_bytes", bytes}, {"answers", lookups.size() - 1}}});
  }
  if (bench.settings.valgrind) countKeptAnswerInstructions(bench, *cached, report);
}

}  // namespace ostrel::bench
