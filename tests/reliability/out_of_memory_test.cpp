// Allocation failures on the whole road of a message through the loaded module: the Nth
// allocation fails, once or from then on, for N = 1, 2, ... until a run needs fewer than N.
// Every run must end without a crash or a leak and with an outcome the node's rules allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>
#include <utility>

#include "testbed/failing_allocator.hpp"
#include "testbed/fake_directory.hpp"
#include "tests/reliability/example_directory.hpp"
#include "tests/support/directory_environment.hpp"
#include "tests/support/loaded_module.hpp"

namespace ostrel::reliability {
namespace {

using namespace ostrel::testbed;  // the fake directory, the failing allocator, the process's
                                  // resources

namespace allocator = testbed::allocator;
using allocator::Failure;
using allocator::Scope;

// Far more allocations than one message needs: a run that reaches it is a failure.
constexpr unsigned long ALLOCATION_LIMIT = 20000;

const host::Tree INPUT{
    u"Root",
    ELEMENT_TYPE_NAME,
    std::nullopt,
    {{u"Body", host::ELEMENT_TYPE_NAME_VALUE, u"payload", {}},
     {u"Query",
      ELEMENT_TYPE_NAME,
      std::nullopt,
      {{u"Base", host::ELEMENT_TYPE_NAME_VALUE, u"ou=people,dc=example,dc=com", {}},
       {u"Filter", host::ELEMENT_TYPE_NAME_VALUE, u"(uid=jdoe)", {}}}}}};

enum class Ending { Returned, HostException, OutOfMemory };

// libldap 2.5 is not built to survive a failed allocation of its own: found here, its
// ldap_create loses its ldap_common block, ldap_url_parsehosts leaves a null scheme that an
// assertion then aborts on, so do the sockbuf debug layer and the request tree of
// ldap_send_server_request, and the reading of a result loses its buffers. No caller can
// absorb that, so allocations with libldap or liblber on their stack are left alone.
const char *const LIBLDAP[] = {"libldap", "liblber", nullptr};

struct Road {
  unsigned long counted = 0;
  unsigned long injected = 0;
  std::string failedIn;
  std::vector<std::string> failureStack;
  Ending ending = Ending::Returned;
  std::vector<host::Delivery> deliveries;
  std::vector<allocator::LiveBlock> leaked;
  bool inputUnchanged = true;
};

std::string describe(const Road &road) {
  std::ostringstream text;
  text << road.counted << " counted, " << road.injected << " failed (first in " << road.failedIn
       << " via";
  for (const std::string &frame : road.failureStack) text << ' ' << frame;
  text << "), ending " << static_cast<int>(road.ending) << ", " << road.deliveries.size()
       << " deliveries";
  for (const allocator::LiveBlock &block : road.leaked) {
    text << "\n  leaked " << block.size << " bytes from " << block.caller << " via";
    for (const std::string &frame : block.stack) text << ' ' << frame;
  }
  return text.str();
}

support::DirectoryEnvironment *const directory =
    support::addDirectoryEnvironment(exampleDirectory("reader-secret"));

class OutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    host::NodeSettings settings = readerSettings("reader-secret");
    settings[u"Port"] = host::widen(std::to_string(directory->server().port()));
    settings[u"SearchbaseElement"] = u"Root.Query.Base";
    settings[u"FilterElement"] = u"Root.Query.Filter";
    settings[u"SearchResultsRoot"] = u"Root.Results";
    settings[u"Searchbase"] = u"dc=nowhere";
    settings[u"Filter"] = u"(uid=nobody)";
    rig_ = std::make_unique<testing::CollectedNode>(settings, u"reliability");
    // The receivers keep their copies outside the count, so that they are no leak.
    for (std::u16string_view terminal : {u"out", u"failure"}) {
      rig_->node().attach(terminal, [this](const host::Delivery &delivery) {
        allocator::Paused paused;
        deliveries_.push_back(delivery);
      });
    }
    ASSERT_TRUE(allocator::setModule("/ostrel.so"));
    warmUp();
  }

  // libldap and the host set up what they keep for the process on first use; then the
  // message that a run without a failure gives.
  void warmUp() {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(travel({}).deliveries.size(), 1u);
    expected_ = travel({}).deliveries.at(0);
    ASSERT_EQ(expected_.terminalName, u"out") << host::describe(expected_.message);
  }

  // Every option beyond the nine on, so that their copies and the template's are on the road.
  void useEveryOption() {
    rig_->configure({{u"Scope", u"sub"},
                     {u"Attributes", u"uid cn description"},
                     {u"SizeLimit", u"10"},
                     {u"FilterTemplate", u"(|(uid=jdoe)(cn={Root.Body}))"},
                     {u"TextEncoding", u"UTF-8"},
                     {u"BinaryValues", u"base64"},
                     {u"IncludeDN", u"1"}});
    warmUp();
  }

  // Kept answers on: each run finds the answer kept (`hit`), or asks anew and keeps it.
  void useTheCache(bool hit) {
    rig_->configure({{u"CacheSeconds", u"60"}, {u"CacheMissSeconds", u"60"}});
    cacheHits_ = hit;
    caching_ = true;
    warmUp();
  }

  // Another value of an attribute empties the node's cache at its next message.
  void changeASetting() {
    cacheEntriesFlip_ = !cacheEntriesFlip_;
    rig_->node().setAttribute(u"CacheEntries", cacheEntriesFlip_ ? u"100" : u"101");
  }

  Road travel(const allocator::Plan &plan) {
    Road result;
    host::OwnedMessage input(host::createMessage(INPUT));
    if (caching_ && !cacheHits_) changeASetting();
    allocator::forgetLiveBlocks();
    {
      allocator::Armed armed(plan);
      try {
        rig_->node().evaluate(input.get());
      } catch (const host::HostException &) {
        result.ending = Ending::HostException;
      } catch (const std::bad_alloc &) {
        result.ending = Ending::OutOfMemory;
      }
    }
    // An answer that the run kept is no leak: a message under other settings drops it.
    if (caching_ && !cacheHits_) {
      changeASetting();
      allocator::Paused paused;
      rig_->node().evaluate(input.get());
      deliveries_.pop_back();
    }
    result.counted = allocator::counted();
    result.injected = allocator::injected();
    if (result.injected != 0) {
      result.failedIn = allocator::firstFailureCaller();
      result.failureStack = allocator::firstFailureStack();
    }
    result.inputUnchanged = host::messageTree(input.get()) == INPUT;
    input.reset();
    host::clearLog();
    result.deliveries = std::exchange(deliveries_, {});
    result.leaked = allocator::liveBlocks();
    allocator::forgetLiveBlocks();
    return result;
  }

  // Every N in turn, until a run completes without an injected failure.
  void failEachInTurn(Scope scope, Failure failure) {
    unsigned long n = 1;
    unsigned long onFailure = 0, nothingSent = 0, thrown = 0;
    for (; n <= ALLOCATION_LIMIT; ++n) {
      Road outcome = travel({scope, failure, n, LIBLDAP});
      SCOPED_TRACE("allocation " + std::to_string(n) + ": " + describe(outcome));
      ASSERT_TRUE(outcome.leaked.empty());
      ASSERT_TRUE(outcome.inputUnchanged);
      ASSERT_LE(outcome.deliveries.size(), 1u);
      if (outcome.injected == 0) {
        ASSERT_EQ(outcome.deliveries.size(), 1u);
        EXPECT_EQ(outcome.deliveries[0].message, expected_.message);
        break;
      }
      checkAllowed(scope, outcome);
      if (HasFatalFailure()) return;
      if (outcome.ending != Ending::Returned)
        ++thrown;
      else if (outcome.deliveries.empty())
        ++nothingSent;
      else if (outcome.deliveries[0].terminalName == u"failure")
        ++onFailure;
    }
    ASSERT_LE(n, ALLOCATION_LIMIT);
    std::printf(
        "%s, %s: %lu allocations failed in turn; %lu on \"failure\", %lu on \"out\", "
        "%lu sent nothing, %lu threw\n",
        scope == Scope::Module ? "the module's allocations" : "all but libldap's",
        failure == Failure::Once ? "once" : "from then on", n - 1, onFailure,
        n - 1 - onFailure - nothingSent - thrown, nothingSent, thrown);
  }

  // What a run with an injected failure may end in.
  void checkAllowed(Scope scope, const Road &outcome) {
    if (scope == Scope::Module) {
      // Only the module's own calls fail: the host never runs short, so nothing throws, and
      // a copy that the module could not make sends the message to "failure". An answer
      // that could not be kept is sent on as searched: on "out", whole.
      ASSERT_EQ(outcome.ending, Ending::Returned);
      if (!outcome.deliveries.empty() &&
          !(caching_ && outcome.deliveries[0].terminalName == u"out" &&
            outcome.deliveries[0].message == expected_.message)) {
        ASSERT_EQ(outcome.deliveries[0].terminalName, u"failure");
      }
    }
    if (outcome.deliveries.empty()) return;
    const host::Tree &message = outcome.deliveries[0].message;
    // Whatever went wrong, what was sent on starts with the whole copy of the input.
    ASSERT_GE(message.children.size(), INPUT.children.size()) << host::describe(message);
    for (std::size_t i = 0; i < INPUT.children.size(); ++i)
      ASSERT_EQ(message.children[i], INPUT.children[i]) << host::describe(message);
  }

  std::unique_ptr<testing::CollectedNode> rig_;
  std::vector<host::Delivery> deliveries_;
  host::Delivery expected_;
  bool caching_ = false;
  bool cacheHits_ = false;
  bool cacheEntriesFlip_ = false;
};

TEST_F(OutOfMemory, EachOfTheModulesAllocationsFailingOnce) {
  failEachInTurn(Scope::Module, Failure::Once);
}

TEST_F(OutOfMemory, TheModulesAllocationsFailingFromEachOnwards) {
  failEachInTurn(Scope::Module, Failure::FromThenOn);
}

TEST_F(OutOfMemory, EachOfTheModulesAllocationsFailingOnceWithEveryOption) {
  useEveryOption();
  const host::Tree *results = testing::at(expected_.message, {u"Results"});
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(testing::entries(*results).size(), 1u);
  failEachInTurn(Scope::Module, Failure::Once);
}

// Three pages of one entry each, and a group whose members come in three ranges.
TEST_F(OutOfMemory, EachOfTheModulesAllocationsFailingOnceInPagesAndRanges) {
  rig_->configure(
      {{u"PageSize", u"1"}, {u"FilterTemplate", u"(|(uid=jdoe)(uid=user1)(uid=user2))"}});
  warmUp();
  const host::Tree *results = testing::at(expected_.message, {u"Results"});
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(testing::entries(*results).size(), 3u);
  failEachInTurn(Scope::Module, Failure::Once);

  FakeScript script;
  script.rangeStep = 2;
  script.entries = {
      FakeEntry{"cn=staff,dc=example,dc=com",
                {{"cn", {"staff"}}, {"member", {"cn=a", "cn=b", "cn=c", "cn=d", "cn=e"}}}}};
  FakeDirectory group(std::move(script));
  rig_->configure({{u"Server", u"127.0.0.1"},
                   {u"Port", host::widen(std::to_string(group.port()))},
                   {u"BindDN", u""},
                   {u"Password", u""},
                   {u"PageSize", u""},
                   {u"FilterTemplate", u""},
                   {u"RangeRetrieval", u"1"}});
  warmUp();
  results = testing::at(expected_.message, {u"Results"});
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(testing::entries(*results).size(), 1u);
  EXPECT_EQ(testing::entryValues(*testing::entries(*results)[0])[u"member"].size(), 5u);
  failEachInTurn(Scope::Module, Failure::Once);
}

TEST_F(OutOfMemory, EachOfTheModulesAllocationsFailingOnceWhileAnAnswerIsKept) {
  useTheCache(false);
  failEachInTurn(Scope::Module, Failure::Once);
}

TEST_F(OutOfMemory, EveryAllocationOnTheRoadFailingOnceWithTheCache) {
  for (bool hit : {false, true}) {
    SCOPED_TRACE(hit ? "a kept answer" : "an answer kept");
    useTheCache(hit);
    failEachInTurn(Scope::Everything, Failure::Once);
    if (HasFatalFailure()) return;
    failEachInTurn(Scope::Everything, Failure::FromThenOn);
    if (HasFatalFailure()) return;
  }
}

// The host's and the C++ library's allocations fail too: the host may then report a
// failure, or throw through the module.
TEST_F(OutOfMemory, EveryAllocationOnTheRoadFailingOnce) {
  failEachInTurn(Scope::Everything, Failure::Once);
}

TEST_F(OutOfMemory, EveryAllocationOnTheRoadFailingFromEachOnwards) {
  failEachInTurn(Scope::Everything, Failure::FromThenOn);
}

}  // namespace
}  // namespace ostrel::reliability
