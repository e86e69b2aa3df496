// Attribute values for a node, by name: what a test, the runner or a benchmark configures.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::host {

// Names keep the order in which they were first given, which is the order Node::configure
// sets them in. A name given again replaces its value.
class NodeSettings {
 public:
  using Value = std::pair<std::u16string, std::u16string>;

  NodeSettings() = default;
  NodeSettings(std::initializer_list<Value> values) {
    for (const Value &value : values) (*this)[value.first] = value.second;
  }

  // The value of `name`, an empty one added for a name not yet given.
  std::u16string &operator[](std::u16string_view name) {
    for (Value &value : values_)
      if (value.first == name) return value.second;
    return values_.emplace_back(std::u16string(name), std::u16string()).second;
  }
  // The value of `name`, or null when it was not given.
  const std::u16string *find(std::u16string_view name) const {
    for (const Value &value : values_)
      if (value.first == name) return &value.second;
    return nullptr;
  }

  std::vector<Value>::const_iterator begin() const { return values_.begin(); }
  std::vector<Value>::const_iterator end() const { return values_.end(); }
  bool empty() const { return values_.empty(); }

 private:
  std::vector<Value> values_;
};

}  // namespace ostrel::host
