// The walk over three replicas: ServerOrder rotate against the list in order with kept
// connections on 16 threads, and a hung first replica with the node's server health against
// the walk without it (each new connection waits out the Timeout on the hung server first,
// as a libldap loop of the same walk does).
#include <ldap.h>

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cycles.hpp"
#include "bench/interleave.hpp"
#include "bench/measurements.hpp"
#include "testbed/replica_set.hpp"

namespace ostrel::bench {
namespace {

constexpr int SPREAD_THREADS = 16;
constexpr int SPREAD_KEPT = 16;
constexpr int HUNG_THREADS = 8;

testbed::DirectoryOptions replicaDirectory(const Bench &bench) {
  testbed::DirectoryOptions options;
  options.suffix = SUFFIX;
  options.ldif = testbed::suffixEntryLdif(SUFFIX) + "\n" + readerEntryLdif() + "\n" +
                 directoryLdif(SUFFIX, bench.settings.people, 0);
  options.databaseLines = {"index objectClass eq", "index uid eq,sub"};
  for (std::string &line : readerAccessLines()) options.databaseLines.push_back(std::move(line));
  return options;
}

DirectoryAddress listOf(const testbed::ReplicaSet &replicas) {
  return {replicas.serverList(), 0, READER_DN, READER_PASSWORD};
}

// The nodes of this measurement, never destroyed (for processRig's reason), held where the
// leak check sees them.
ModuleRig *listRigs[3];
std::size_t listRigCount = 0;

// A node of its own over the list.
ModuleRig *listRig(const Bench &bench, const DirectoryAddress &list,
                   const std::vector<std::pair<std::u16string_view, std::u16string>> &options) {
  if (listRigCount == std::size(listRigs)) throw std::logic_error("the replica walk ran twice");
  auto *rig = listRigs[listRigCount++] = new ModuleRig(bench.settings.moduleFile, list);
  for (const auto &[attribute, value] : options) rig->set(attribute, value);
  return rig;
}

std::vector<Cycles *> threadCycles(ModuleRig &rig, const std::vector<Lookup> &lookups, int threads,
                                   std::vector<std::unique_ptr<Cycles>> &owned) {
  std::vector<Cycles *> cycles;
  for (int thread = 0; thread < threads; ++thread)
    cycles.push_back(owned.emplace_back(std::make_unique<ModuleCycles>(rig, lookups)).get());
  return cycles;
}

struct Unbind {
  void operator()(LDAP *connection) const { ldap_unbind_ext_s(connection, nullptr, nullptr); }
};

// The walk without health, as a libldap loop: a new connection per message to each URL in
// turn, each within `timeout` seconds, until one binds; then the search.
class WalkWithoutHealth : public Cycles {
 public:
  WalkWithoutHealth(std::vector<std::string> urls, DirectoryAddress directory,
                    std::vector<Lookup> lookups, int timeout)
      : urls_(std::move(urls)),
        directory_(std::move(directory)),
        lookups_(std::move(lookups)),
        timeout_(timeout) {}
  void run(std::size_t message) override {
    for (const std::string &url : urls_) {
      LDAP *raw = nullptr;
      if (ldap_initialize(&raw, url.c_str()) != LDAP_SUCCESS) continue;
      std::unique_ptr<LDAP, Unbind> connection(raw);
      int version = LDAP_VERSION3;
      timeval bound{timeout_, 0};
      ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
      ldap_set_option(raw, LDAP_OPT_NETWORK_TIMEOUT, &bound);
      ldap_set_option(raw, LDAP_OPT_TIMEOUT, &bound);
      berval password{directory_.password.size(), directory_.password.data()};
      if (ldap_sasl_bind_s(raw, directory_.bindDn.c_str(), LDAP_SASL_SIMPLE, &password, nullptr,
                           nullptr, nullptr) != LDAP_SUCCESS)
        continue;
      const Lookup &lookup = lookups_[message % lookups_.size()];
      LDAPMessage *result = nullptr;
      const int code =
          ldap_search_ext_s(raw, lookup.base.c_str(), LDAP_SCOPE_SUBTREE, lookup.filter.c_str(),
                            nullptr, 0, nullptr, nullptr, nullptr, 0, &result);
      ldap_msgfree(result);
      if (code != LDAP_SUCCESS) throw std::runtime_error("the replica's search failed");
      return;
    }
    throw std::runtime_error("no replica answered");
  }
  BareTally inspect(std::size_t message) override {
    run(message);
    return {};
  }

 private:
  std::vector<std::string> urls_;
  DirectoryAddress directory_;
  std::vector<Lookup> lookups_;
  int timeout_;
};

nlohmann::json detailOf(const Paired &paired, const char *a, const char *b) {
  return {
      {"unit", "messages/s"}, {a, paired.a}, {b, paired.b}, {"median_ratio", paired.medianRatio}};
}

}  // namespace

void measureReplicaWalk(const Bench &bench, Report &report) {
  if (!bench.rig.offers(u"ServerOrder")) {
    report.rows.push_back(
        remarkRow("replica walk: skipped, the loaded module does not enumerate ServerOrder"));
    return;
  }
  testbed::ReplicaSet replicas(replicaDirectory(bench));
  const DirectoryAddress list = listOf(replicas);
  const std::vector<Lookup> lookups = personLookups(SUFFIX, bench.settings.people);
  const long perThread = bench.settings.messagesPerThread;
  {
    const std::u16string kept = std::u16string(host::widen(std::to_string(SPREAD_KEPT)));
    ModuleRig *rotated =
        listRig(bench, list, {{u"ServerOrder", u"rotate"}, {KEEP_CONNECTIONS, kept}});
    ModuleRig *inOrder =
        listRig(bench, list, {{u"ServerOrder", u"list"}, {KEEP_CONNECTIONS, kept}});
    std::vector<std::unique_ptr<Cycles>> owned;
    std::vector<Cycles *> a = threadCycles(*rotated, lookups, SPREAD_THREADS, owned);
    std::vector<Cycles *> b = threadCycles(*inOrder, lookups, SPREAD_THREADS, owned);
    const Paired paired = interleave(
        bench.settings.rounds, [&] { return messagesPerSecond(a, perThread); },
        [&] { return messagesPerSecond(b, perThread); });
    report.rows.push_back(
        {"three replicas, " + std::to_string(SPREAD_THREADS) + " threads, KeepConnections " +
             std::to_string(SPREAD_KEPT) + ": ServerOrder rotate against list, messages/s",
         thousands(paired.medianA), thousands(paired.medianB), paired.medianRatio, "≥ 1.3",
         paired.medianRatio >= 1.3, detailOf(paired, "rotate_rounds", "list_rounds")});
  }
  {
    replicas[0].pause();
    ModuleRig *healthy = listRig(bench, list, {{u"Timeout", u"1"}});
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < replicas.size(); ++i) urls.push_back(replicas[i].url());
    std::vector<std::unique_ptr<Cycles>> owned;
    std::vector<Cycles *> a = threadCycles(*healthy, lookups, HUNG_THREADS, owned);
    std::vector<Cycles *> b;
    for (int thread = 0; thread < HUNG_THREADS; ++thread)
      b.push_back(
          owned.emplace_back(std::make_unique<WalkWithoutHealth>(urls, list, lookups, 1)).get());
    // Each message of the walk without health waits out the hung server's second: a few
    // messages per thread measure it; the node's run as many as the others measure.
    const long slow = perThread < 3 ? perThread : 3;
    const Paired paired = interleave(
        bench.settings.rounds < 3 ? bench.settings.rounds : 3,
        [&] { return messagesPerSecond(a, perThread); },
        [&] { return messagesPerSecond(b, slow); });
    replicas[0].resume();
    report.rows.push_back(
        {"a hung first replica, Timeout 1, no kept connections, " + std::to_string(HUNG_THREADS) +
             " threads: server health against the walk without, "
             "messages/s",
         thousands(paired.medianA), thousands(paired.medianB), paired.medianRatio, "≥ 10",
         paired.medianRatio >= 10, detailOf(paired, "health_rounds", "without_rounds")});
  }
}

}  // namespace ostrel::bench
