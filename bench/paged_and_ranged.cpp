// Directories as enterprises run them: a paged search past a server's size limit against
// the same search on a server without one, and a group sent in ranges, as Active Directory
// sends it, against the same group sent whole. Counted in client instructions.
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/instruction_counter.hpp"
#include "bench/measurements.hpp"
#include "bench/option_sides.hpp"
#include "testbed/directory_server.hpp"
#include "testbed/fake_directory.hpp"

namespace ostrel::bench {
namespace {

// The result: 2.5 times what the limited server gives an ordinary user in one search, so
// that the node needs five of its pages of 500.
constexpr int PAGED_ENTRIES = 2500;
const char SIZE_LIMIT[] = "limits users size.soft=1000 size.hard=1000 size.prtotal=unlimited";
// A group of 3,500 members, which Active Directory sends in ranges of 1,500.
constexpr int MEMBERS = 3500;
constexpr int RANGE_STEP = 1500;

// The same entries for both servers, and an ordinary user to bind as: the rootdn is exempt
// from slapd's limits.
testbed::DirectoryOptions pagedDirectory(const Bench &bench, const std::string &name,
                                         bool limited) {
  testbed::DirectoryOptions options;
  options.suffix = SUFFIX;
  options.ldif = testbed::suffixEntryLdif(SUFFIX) + "\n" + readerEntryLdif() + "\n" +
                 directoryLdif(SUFFIX, PAGED_ENTRIES, 0);
  options.databaseLines = {"index objectClass eq"};
  for (std::string &line : readerAccessLines()) options.databaseLines.push_back(std::move(line));
  if (limited) {
    options.databaseLines.insert(options.databaseLines.begin(), SIZE_LIMIT);
  } else {
    options.globalLines = {"sizelimit unlimited"};
  }
  options.stateDirectory = bench.settings.outputDirectory / name;
  std::filesystem::remove_all(options.stateDirectory);
  return options;
}

testbed::FakeScript groupScript(int rangeStep) {
  std::vector<std::string> members;
  for (int i = 0; i < MEMBERS; ++i) {
    members.push_back("uid=p" + std::to_string(i) + ",ou=people," + SUFFIX);
  }
  testbed::FakeScript script;
  script.rangeStep = rangeStep;
  script.entries = {testbed::FakeEntry{std::string("cn=staff,ou=groups,") + SUFFIX,
                                       {{"cn", {"staff"}}, {"member", members}}}};
  return script;
}

DirectoryAddress readerOf(const testbed::DirectoryServer &server) {
  return {server.host(), server.port(), READER_DN, READER_PASSWORD};
}

DirectoryAddress fakeAddress(const testbed::FakeDirectory &server) {
  // The fake directory takes any bind.
  return {"127.0.0.1", server.port(), "cn=bench", "bench"};
}

ModuleRig &rigFor(const Bench &bench, const DirectoryAddress &directory,
                  const NodeOptions &options) {
  ModuleRig *rig = optionRig(bench.settings.moduleFile, directory, options);
  if (rig == nullptr) throw std::logic_error("no node for these options");
  return *rig;
}

// Before anything is counted: the option's node on its server sends the very message that
// the plain node sends on the plain server, and the plain node does not on that server (it
// goes to "failure" past the size limit, or sends the first range alone), so that the rows
// compare the same result got two ways.
void checkSameMessage(const Bench &bench, const std::string &what, const DirectoryAddress &plain,
                      const DirectoryAddress &needing, const NodeOptions &option,
                      const Lookup &lookup) {
  ModuleCycles reference(rigFor(bench, plain, PLAIN), {lookup});
  ModuleCycles measured(rigFor(bench, needing, option), {lookup});
  const BareTally tally = reference.inspect(0);
  measured.inspect(0);
  if (measured.inspected() != reference.inspected()) {
    throw std::runtime_error(what + ": the messages differ, " + std::to_string(tally.entries) +
                             " entries whole and\n" + host::describe(measured.inspected()));
  }
  ModuleCycles without(rigFor(bench, needing, PLAIN), {lookup});
  bool whole = false;
  try {
    without.inspect(0);
    whole = without.inspected() == reference.inspected();
  } catch (const std::runtime_error &) {
    // to "failure", as the server's limit makes it
  }
  if (whole) throw std::runtime_error(what + ": the server sent the whole result unasked");
}

}  // namespace

void measurePagedAndRanged(const Bench &bench, Report &report) {
  if (!bench.rig.offers(PAGED.front().first) || !bench.rig.offers(RANGED.front().first)) {
    report.rows.push_back(
        remarkRow("paged and ranged: skipped, the loaded module does not enumerate "
                  "PageSize and RangeRetrieval"));
    return;
  }
  testbed::DirectoryServer limited(pagedDirectory(bench, "directory-limited", true));
  testbed::DirectoryServer unlimited(pagedDirectory(bench, "directory-unlimited", false));
  testbed::FakeDirectory ranged(groupScript(RANGE_STEP));
  testbed::FakeDirectory whole(groupScript(0));
  const Lookup everyone{"ou=people," + std::string(SUFFIX), "(objectClass=inetOrgPerson)"};
  const Lookup group{SUFFIX, "(cn=staff)"};
  checkSameMessage(bench, "paged", readerOf(unlimited), readerOf(limited), PAGED, everyone);
  checkSameMessage(bench, "ranged", fakeAddress(whole), fakeAddress(ranged), RANGED, group);

  // One message against two: counts repeat exactly, and these results are large.
  InstructionCounter counter(bench.settings.self, bench.settings.outputDirectory);
  const auto count = [&](const std::string &stem, const std::string &side,
                         const DirectoryAddress &directory, const Lookup &lookup) {
    counter.start(stem, {bench.settings.moduleFile, side, 0, {}, directory, {lookup}}, 1, 2);
  };
  count("callgrind.ostrel-paged.entries-2500", "ostrel-paged", readerOf(limited), everyone);
  count("callgrind.ostrel.unlimited-entries-2500", "ostrel", readerOf(unlimited), everyone);
  count("callgrind.ostrel-ranged.members-3500", "ostrel-ranged", fakeAddress(ranged), group);
  count("callgrind.ostrel.whole-members-3500", "ostrel", fakeAddress(whole), group);
  const auto row = [&](const std::string &work, const std::string &side,
                       const std::string &against) {
    const InstructionCount &measured = counter.result(side);
    const InstructionCount &reference = counter.result(against);
    Row added{work,
              thousands(measured.perMessage),
              thousands(reference.perMessage),
              measured.perMessage / reference.perMessage,
              "",
              std::nullopt,
              {{side, measured.detail}, {against, reference.detail}}};
    judge(added, Goal{true, 1.10});
    report.rows.push_back(std::move(added));
  };
  row("client instructions, 2,500 entries, PageSize=500 past a limit of 1,000, against one "
      "search without a limit",
      "callgrind.ostrel-paged.entries-2500", "callgrind.ostrel.unlimited-entries-2500");
  row("client instructions, a group of 3,500 members, RangeRetrieval in ranges of 1,500, "
      "against the group whole",
      "callgrind.ostrel-ranged.members-3500", "callgrind.ostrel.whole-members-3500");
}

}  // namespace ostrel::bench
