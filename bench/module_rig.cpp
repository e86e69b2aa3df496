// Loads the module once per process and drives one node of it through the host's API.
#include "bench/module_rig.hpp"

#include <algorithm>
#include <stdexcept>

#include "plugin/ostrel_node.h"

namespace ostrel::bench {
namespace {

// The receivers run on the propagating thread, which is the evaluating one: per-thread
// counts tell each evaluation where its own message went.
thread_local long deliveredOut = 0;
thread_local long deliveredFailure = 0;
thread_local long evaluations = 0;
constexpr long LOG_ENTRIES_KEPT = 1000;

using host::widen;

host::Tree element(std::u16string name, std::string_view value) {
  return {std::move(name), host::ELEMENT_TYPE_NAME_VALUE, widen(value), {}};
}

const host::Tree *child(const host::Tree &parent, std::u16string_view name) {
  for (const auto &candidate : parent.children) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

void tallyResults(const host::Tree &root, BareTally &tally) {
  const host::Tree *results = child(root, u"Results");
  if (results == nullptr) return;
  for (const auto &entry : results->children) {
    tally.entries++;
    for (const auto &attribute : entry.children) {
      tally.attributes++;
      for (const auto &value : attribute.children) {
        tally.values++;
        if (!value.children.empty() && value.children.front().value) {
          tally.bytes += static_cast<long>(value.children.front().value->size());
        }
      }
    }
  }
}

}  // namespace

ModuleRig::ModuleRig(const std::filesystem::path &moduleFile, const DirectoryAddress &directory)
    : node_(host::Module::loadOnce(moduleFile).requireClass(NODE_CLASS_NAME), u"bench") {
  node_.configure({
      {u"Server", widen(directory.server)},
      {u"Port", widen(std::to_string(directory.port))},
      {u"BindDN", widen(directory.bindDn)},
      {u"Password", widen(directory.password)},
      {u"SearchbaseElement", u"Request.Query.Base"},
      {u"FilterElement", u"Request.Query.Filter"},
      {u"SearchResultsRoot", u"Request.Results"},
      {u"Searchbase", u""},
      {u"Filter", u""},
  });
  // In place, as the next node of a broker's flow takes the message: a copy per delivery
  // would be the stand-in host's cost, not the node's. The tree is read only to inspect.
  host::attachInPlace(node_.terminal(u"out"),
                      [this](CciTerminal *, CciMessage *message, CciHostValue *, CciHostValue *) {
                        deliveredOut++;
                        if (!inspecting_) return;
                        inspectedMessage_ = host::messageTree(message);
                        tallyResults(inspectedMessage_, inspected_);
                      });
  host::attachInPlace(node_.terminal(u"failure"), [](CciTerminal *, CciMessage *, CciHostValue *,
                                                     CciHostValue *) { deliveredFailure++; });
}

std::vector<host::OwnedMessage> ModuleRig::inputs(const std::vector<Lookup> &lookups) {
  std::vector<host::OwnedMessage> messages;
  for (const auto &lookup : lookups) {
    const host::Tree query{u"Query",
                           ELEMENT_TYPE_NAME,
                           {},
                           {element(u"Base", lookup.base), element(u"Filter", lookup.filter)}};
    messages.emplace_back(host::createMessage({u"Request", ELEMENT_TYPE_NAME, {}, {query}}));
  }
  return messages;
}

void ModuleRig::evaluate(CciMessage *input) {
  const long out = deliveredOut;
  const long failure = deliveredFailure;
  node_.evaluate(input);
  // The stand-in host keeps every log entry for its tests to read; a broker writes them
  // out. Emptied now and then, so that a long run measures the node, not that record.
  if (++evaluations % LOG_ENTRIES_KEPT == 0) host::clearLog();
  if (deliveredFailure != failure) throw std::runtime_error("the node sent a message to failure");
  if (deliveredOut != out + 1) throw std::runtime_error("the node sent no message to out");
}

BareTally ModuleRig::inspect(CciMessage *input) {
  inspected_ = {};
  inspecting_ = true;
  try {
    evaluate(input);
  } catch (...) {
    inspecting_ = false;
    throw;
  }
  inspecting_ = false;
  return inspected_;
}

bool ModuleRig::offers(std::u16string_view attribute) const {
  const auto names = node_.attributeNames();
  return std::find(names.begin(), names.end(), attribute) != names.end();
}

void ModuleRig::set(std::u16string_view attribute, std::u16string_view value) {
  if (!node_.setAttribute(attribute, value)) {
    throw std::runtime_error("the node refused its attribute " +
                             std::string(attribute.begin(), attribute.end()));
  }
}

ModuleRig &processRig(const std::filesystem::path &moduleFile, const DirectoryAddress &directory) {
  static ModuleRig *const rig = new ModuleRig(moduleFile, directory);
  return *rig;
}

}  // namespace ostrel::bench

namespace ostrel::bench {

ModuleRig *keptConnectionsRig(const std::filesystem::path &moduleFile,
                              const DirectoryAddress &directory, int keep) {
  // Never destroyed, for the reason processRig gives; made even where the module lacks the
  // attribute, since only a node can tell.
  static ModuleRig *const made = new ModuleRig(moduleFile, directory);
  static ModuleRig *const rig = [keep]() -> ModuleRig * {
    if (!made->offers(KEEP_CONNECTIONS)) return nullptr;
    made->set(KEEP_CONNECTIONS, widen(std::to_string(keep)));
    return made;
  }();
  return rig;
}

}  // namespace ostrel::bench
