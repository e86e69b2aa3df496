// The sides that measure one of the node's options, each a node set up for it (and the kept
// answers' floor), run by the suite's workers as the plain sides are.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/cycles.hpp"
#include "bench/host_floor.h"

namespace ostrel::bench {

using NodeOptions = std::vector<std::pair<std::u16string_view, std::u16string_view>>;

// The node as the suite configures it, with no option set.
inline const NodeOptions PLAIN{};
// Pages of 500 entries, ranges followed, answers kept for an hour on one kept connection.
inline const NodeOptions PAGED{{u"PageSize", u"500"}};
inline const NodeOptions RANGED{{u"RangeRetrieval", u"1"}};
inline const NodeOptions KEPT_ANSWERS{{u"CacheSeconds", u"3600"}, {u"KeepConnections", u"1"}};

// The side that binds with a client certificate by SASL EXTERNAL, without kept connections,
// and the environment variables that name its files (PEM).
inline constexpr const char *CERTIFICATE_SIDE = "ostrel-certificate";
inline constexpr const char *CLIENT_CERTIFICATE_VARIABLE = "OSTREL_BENCH_CLIENT_CERTIFICATE";
inline constexpr const char *CLIENT_KEY_VARIABLE = "OSTREL_BENCH_CLIENT_KEY";
inline constexpr const char *CA_CERTIFICATES_VARIABLE = "OSTREL_BENCH_CA_CERTIFICATES";

// A node of its own for `directory` with `options` set, made at the first call for that
// directory and those options and never destroyed (for the reason processRig gives); null
// when the loaded module does not enumerate every one of them.
ModuleRig *optionRig(const std::filesystem::path &moduleFile, const DirectoryAddress &directory,
                     const NodeOptions &options);

// The node's kept answers, each question asked once before the first message, so that every
// message is answered from the cache.
class KeptAnswerCycles : public ModuleCycles {
 public:
  KeptAnswerCycles(ModuleRig &rig, const std::vector<Lookup> &lookups);
};

// The least the host needs for a kept answer: the host floor's message built from the
// elements that the floor's own search made once for each question, held in memory.
class KeptAnswerFloorCycles : public Cycles {
 public:
  KeptAnswerFloorCycles(const DirectoryAddress &directory, const std::vector<Lookup> &lookups);
  void run(std::size_t message) override;
  BareTally inspect(std::size_t message) override;
  const host::Tree &inspected() const { return inspected_; }

 private:
  struct Answer {
    std::vector<std::u16string> texts;
    std::vector<HostFloorItem> items;
    BareTally tally{};
  };
  std::vector<host::OwnedMessage> inputs_;
  std::vector<Answer> answers_;
  host::Tree inspected_;
};

// The cycles of "ostrel-paged", "ostrel-ranged", "ostrel-kept-answers",
// "host-floor-kept-answers" or CERTIFICATE_SIDE; null for any other side. Throws when the module
// lacks the side's options.
std::unique_ptr<Cycles> makeOptionCycles(const std::string &side,
                                         const std::filesystem::path &module,
                                         const DirectoryAddress &directory,
                                         const std::vector<Lookup> &lookups);

}  // namespace ostrel::bench
