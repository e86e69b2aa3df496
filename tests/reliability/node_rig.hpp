// The loaded module with one "OstrelNode", both output terminals attached, and what they got.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/module_loader.hpp"

namespace ostrel::reliability {

// The node's attributes; an empty text is set as it is (an integer attribute reads it as 0).
struct NodeSettings {
  std::u16string server = u"127.0.0.1";
  std::u16string port;
  std::u16string bindDn;
  std::u16string password;
  std::u16string searchbaseElement;
  std::u16string filterElement;
  std::u16string searchResultsRoot = u"Root.Results";
  std::u16string searchbase;
  std::u16string filter = u"(objectClass=*)";
  std::u16string keepConnections;
  std::u16string timeout;
};

// The module under test (its path is compiled in), loaded once per process.
const host::Module &loadedModule();

std::u16string widen(std::string_view narrow);

class NodeRig {
 public:
  explicit NodeRig(const NodeSettings &settings);
  NodeRig(const NodeRig &) = delete;
  NodeRig &operator=(const NodeRig &) = delete;

  void configure(const NodeSettings &settings);
  host::Node &node() { return node_; }

  // What the terminals received since the last call, in arrival order.
  std::vector<host::Delivery> takeDeliveries();

 private:
  host::Node node_;
  std::mutex mutex_;
  std::vector<host::Delivery> deliveries_;
};

// How many of `deliveries` went to the terminal of that name.
std::size_t countOn(const std::vector<host::Delivery> &deliveries, std::u16string_view terminal);

}  // namespace ostrel::reliability
