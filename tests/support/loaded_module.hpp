// The loaded-module world of the tests: the module file that the build produced, loaded
// into the stand-in host as a broker loads it, nodes of its class with their outputs
// collected, and helpers to build messages and read what comes out.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/delivery_collector.hpp"
#include "host/host.hpp"
#include "host/module.hpp"
#include "host/node.hpp"
#include "plugin/ostrel_node.h"
#include "testbed/directory_server.hpp"

namespace ostrel::testing {

using host::Tree;
using host::widen;

// An element that holds children, and one that holds a text, as a message parser makes them.
inline Tree element(std::u16string name, std::vector<Tree> children = {}) {
  return Tree{std::move(name), ELEMENT_TYPE_NAME, std::nullopt, std::move(children)};
}
inline Tree field(std::u16string name, std::u16string value) {
  return Tree{std::move(name), host::ELEMENT_TYPE_NAME_VALUE, std::move(value), {}};
}

// The child of that name (the first), or null.
inline const Tree *child(const Tree &parent, std::u16string_view name) {
  for (const Tree &candidate : parent.children)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

// The element at a path of names below `root`, or null.
inline const Tree *at(const Tree &root, std::vector<std::u16string> names) {
  const Tree *current = &root;
  for (const auto &name : names)
    if ((current = child(*current, name)) == nullptr) return nullptr;
  return current;
}

// An "Entry" element as attribute name -> values, checking the shape of every level.
inline std::map<std::u16string, std::vector<std::u16string>> entryValues(const Tree &entry) {
  std::map<std::u16string, std::vector<std::u16string>> values;
  EXPECT_EQ(entry.name, u"Entry");
  EXPECT_EQ(entry.type, ELEMENT_TYPE_NAME);
  for (const Tree &attribute : entry.children) {
    EXPECT_EQ(attribute.type, ELEMENT_TYPE_NAME);
    auto &list = values[attribute.name];
    for (const Tree &value : attribute.children) {
      EXPECT_EQ(value.name, u"Value");
      EXPECT_EQ(value.type, ELEMENT_TYPE_NAME);
      EXPECT_EQ(value.children.size(), 1u);
      if (value.children.size() != 1) continue;
      EXPECT_EQ(value.children[0].type, ELEMENT_TYPE_VALUE);
      EXPECT_EQ(value.children[0].name, u"");
      list.push_back(value.children[0].value.value_or(u"(no value)"));
    }
  }
  return values;
}

// Every "Entry" child of an element.
inline std::vector<const Tree *> entries(const Tree &resultsElement) {
  std::vector<const Tree *> found;
  for (const Tree &candidate : resultsElement.children)
    if (candidate.name == u"Entry") found.push_back(&candidate);
  return found;
}

// The module file that the build produced, loaded once per process.
inline const host::Module &loadedModule() { return host::Module::loadOnce(OSTREL_MODULE_FILE); }

inline host::NodeClassRecord ostrelNodeClass() {
  return loadedModule().requireClass(NODE_CLASS_NAME);
}

// What a node needs to reach `server`: its address, and a bind as the root user.
inline host::NodeSettings directorySettings(const testbed::DirectoryServer &server) {
  return {{u"Server", widen(server.host())},
          {u"Port", widen(std::to_string(server.port()))},
          {u"BindDN", widen(server.rootDn())},
          {u"Password", widen(server.rootPassword())}};
}

// One "OstrelNode" with both output terminals attached to a collector. Not movable: the
// receivers hold the collector's address.
class CollectedNode {
 public:
  explicit CollectedNode(const host::NodeSettings &settings = {}, std::u16string name = u"test")
      : node_(ostrelNodeClass(), std::move(name)) {
    node_.configure(settings);
    for (std::u16string_view terminal : {u"out", u"failure"})
      node_.attach(terminal, collector_.receiver());
  }
  CollectedNode(const CollectedNode &) = delete;
  CollectedNode &operator=(const CollectedNode &) = delete;

  host::Node &node() { return node_; }
  void configure(const host::NodeSettings &settings) { node_.configure(settings); }
  // What the terminals received since the last call, in arrival order.
  std::vector<host::Delivery> takeDeliveries() { return collector_.take(); }
  // One evaluation of `input`, and what it sent on.
  std::vector<host::Delivery> run(const Tree &input) {
    collector_.clear();
    node_.evaluate(input);
    return collector_.take();
  }

 private:
  host::Node node_;
  host::DeliveryCollector collector_;
};

// What one message through a node gave: the terminal it left on, and the values of each entry
// under the output's "Results" element, in order (none unless it left exactly once).
struct SentMessage {
  std::u16string terminal;
  std::vector<std::map<std::u16string, std::vector<std::u16string>>> entries;
};
inline SentMessage sendOne(CollectedNode &node, const Tree &input) {
  SentMessage outcome;
  std::vector<host::Delivery> deliveries = node.run(input);
  EXPECT_EQ(deliveries.size(), 1u);
  if (deliveries.size() != 1) return outcome;
  outcome.terminal = deliveries[0].terminalName;
  if (const Tree *results = at(deliveries[0].message, {u"Results"}))
    for (const Tree *entry : entries(*results)) outcome.entries.push_back(entryValues(*entry));
  return outcome;
}

}  // namespace ostrel::testing
