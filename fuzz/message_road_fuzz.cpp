// Fuzz target: the whole road of a message through the loaded module. Fuzzed attributes (the
// options among them) and message trees, and a directory that is unreachable, refuses the
// bind, or answers with fuzzed entries. Server and Port are always a local fake: nothing leaves
// 127.0.0.1.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "host/module.hpp"
#include "host/node.hpp"
#include "plugin/ostrel_node.h"
#include "testbed/fake_directory.hpp"

namespace {

using namespace ostrel;
using testbed::Behaviour;
using testbed::FakeDirectory;
using testbed::FakeScript;

void check(bool holds) {
  if (!holds) std::abort();
}

struct Road {
  std::unique_ptr<host::Node> node;
  int closedPort = 0;
  std::vector<host::Delivery> deliveries;
};
Road *road = nullptr;

std::vector<testbed::FakeEntry> entriesFrom(fuzz::FuzzInput &input) {
  std::vector<testbed::FakeEntry> entries(input.byte() % 4);
  for (testbed::FakeEntry &entry : entries) {
    entry.dn = input.bytes(64);
    entry.attributes.resize(input.byte() % 5);
    for (testbed::FakeAttribute &attribute : entry.attributes) {
      attribute.type = input.bytes(32);
      attribute.values.resize(input.byte() % 4);
      for (std::string &value : attribute.values) value = input.bytes(300);
    }
  }
  return entries;
}

// The options beyond the nine, from what is left of the input: once it is used up every one
// reads as unset, so the corpus made before the options still runs as it did. Kept
// connections stay off: each run's fake directory is a new server.
void setOptions(fuzz::FuzzInput &input) {
  const char16_t *const SCOPES[] = {u"", u"sub", u"one", u"base", u"Sub"};
  const char16_t *const ENCODINGS[] = {u"", u"ISO-8859-1", u"UTF-8", u"utf8"};
  const char16_t *const BINARY[] = {u"", u"cut", u"base64", u"hex"};
  road->node->setAttribute(u"Scope", SCOPES[input.byte() % std::size(SCOPES)]);
  road->node->setAttribute(u"TextEncoding", ENCODINGS[input.byte() % std::size(ENCODINGS)]);
  road->node->setAttribute(u"BinaryValues", BINARY[input.byte() % std::size(BINARY)]);
  road->node->setAttribute(u"IncludeDN", input.byte() % 2 ? u"1" : u"0");
  road->node->setAttribute(u"SizeLimit", host::widen(std::to_string(input.byte() % 4)));
  road->node->setAttribute(u"MaxResultBytes", host::widen(std::to_string(input.byte() * 16)));
  const std::uint8_t texts = input.byte();
  road->node->setAttribute(u"Attributes", texts & 1 ? input.wideText(60) : u"");
  road->node->setAttribute(u"FilterTemplate",
                           texts & 2 ? u"(cn={" + input.wideText(40) + u"})" : u"");
  road->node->setAttribute(u"SearchbaseTemplate",
                           texts & 4 ? u"ou={" + input.wideText(40) + u"}" : u"");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A fake that misbehaves must not hold a run up: libldap's own bounds end any wait.
  setenv("LDAPTIMEOUT", "5", 1);
  setenv("LDAPNETWORK_TIMEOUT", "5", 1);
  road = new Road;
  road->node = std::make_unique<host::Node>(
      host::Module::loadOnce(OSTREL_MODULE_FILE).requireClass(NODE_CLASS_NAME), u"fuzzed");
  for (std::u16string_view terminal : {u"out", u"failure"})
    road->node->attach(terminal, [](const host::Delivery &d) { road->deliveries.push_back(d); });
  road->closedPort = FakeDirectory(FakeScript()).port();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.byte() % 4;
  const char16_t *const FUZZED[] = {u"BindDN",        u"Password",          u"SearchbaseElement",
                                    u"FilterElement", u"SearchResultsRoot", u"Searchbase",
                                    u"Filter"};
  for (const char16_t *name : FUZZED) {
    std::u16string value = std::u16string(name).find(u"Element") != std::u16string::npos ||
                                   std::u16string(name) == u"SearchResultsRoot"
                               ? host::widen(input.path(160))
                               : input.wideText(160);
    road->node->setAttribute(name, value);
  }
  const host::Tree tree = input.tree(32);

  std::optional<FakeDirectory> directory;
  if (mode != 0) {
    FakeScript script(Behaviour::Answer);
    script.bindResult = mode == 1 ? 49 : 0;
    script.searchResult = mode == 3 ? input.byte() : 0;
    script.entries = entriesFrom(input);
    script.watchdog = std::chrono::seconds(10);
    directory.emplace(script);
  }
  setOptions(input);
  const int port = directory ? directory->port() : road->closedPort;
  road->node->setAttribute(u"Server", u"127.0.0.1");
  road->node->setAttribute(u"Port", host::widen(std::to_string(port)));

  host::clearLog();
  host::OwnedMessage message(host::createMessage(tree));
  road->node->evaluate(message.get());

  // Every message is sent on exactly once, with its one log entry, and the input stays as
  // it was.
  check(road->deliveries.size() == 1);
  check(road->deliveries[0].terminalName == u"failure" || mode >= 2);
  const std::vector<host::LogEntry> log = host::logEntries();
  check(log.size() == 1 && log[0].line == 976);
  check(host::messageTree(message.get()) == tree);
  road->deliveries.clear();
  return 0;
}
