// The world of the end-to-end tests: the built module loaded into the stand-in host, one
// private directory behind it, and helpers to build messages and read what comes out.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "host/module_loader.hpp"
#include "tests/support/directory_environment.hpp"

namespace ostrel::testing {

using host::Tree;

inline std::u16string wide(const std::string &text) {
  return std::u16string(text.begin(), text.end());
}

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

// Collects what reaches a terminal; safe from several threads.
class Collector {
 public:
  host::Receiver receiver() {
    return [this](const host::Delivery &delivery) {
      std::lock_guard lock(mutex_);
      deliveries_.push_back(delivery);
    };
  }
  std::vector<host::Delivery> deliveries() {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    deliveries_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<host::Delivery> deliveries_;
};

// The module file that the build produced, loaded once per process as a broker does.
inline host::Module &loadedModule() {
  static host::Module module = host::Module::load(OSTREL_MODULE_PATH);
  return module;
}

inline host::NodeClassRecord ostrelNodeClass() {
  auto nodeClass = loadedModule().nodeClass(u"OstrelNode");
  if (!nodeClass) throw std::runtime_error("the module defined no class OstrelNode");
  return *nodeClass;
}

}  // namespace ostrel::testing
