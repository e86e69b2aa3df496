// The loaded module with one "OstrelNode" whose outputs are collected for a test to read.
#include "tests/reliability/node_rig.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ostrel::reliability {

// Builds a node from the module's class and gathers what both its terminals deliver into one
// mutex-guarded list. The module loads on the first call here, and a load that throws is tried
// again on the next. Deliveries pile up across messages until a test takes them, which empties the
// list for the next round.
const host::Module &loadedModule() {
  static const host::Module module = host::Module::load(OSTREL_MODULE_FILE);
  return module;
}

std::u16string widen(std::string_view narrow) {
  std::u16string wide;
  // Without the unsigned step a signed char 0xE9 would widen to 0xFFE9, not 0x00E9. Bytes map one
  // to one, so multi-byte UTF-8 is not decoded.
  for (char byte : narrow) wide += static_cast<char16_t>(static_cast<unsigned char>(byte));
  return wide;
}

namespace {

host::NodeClassRecord ostrelClass() {
  std::optional<host::NodeClassRecord> record = loadedModule().nodeClass(u"OstrelNode");
  if (!record) throw std::runtime_error("the module defines no class \"OstrelNode\"");
  return *record;
}

}  // namespace

NodeRig::NodeRig(const NodeSettings &settings) : node_(ostrelClass(), u"reliability") {
  configure(settings);
  for (std::u16string_view terminal : {u"out", u"failure"}) {
    // The callback holds this rig's address, so the rig must not move while attached.
    node_.attach(terminal, [this](const host::Delivery &delivery) {
      std::lock_guard lock(mutex_);
      deliveries_.push_back(delivery);
    });
  }
}

void NodeRig::configure(const NodeSettings &settings) {
  const std::pair<std::u16string_view, const std::u16string *> values[] = {
      {u"Server", &settings.server},
      {u"Port", &settings.port},
      {u"BindDN", &settings.bindDn},
      {u"Password", &settings.password},
      {u"SearchbaseElement", &settings.searchbaseElement},
      {u"FilterElement", &settings.filterElement},
      {u"SearchResultsRoot", &settings.searchResultsRoot},
      {u"Searchbase", &settings.searchbase},
      {u"Filter", &settings.filter},
      {u"KeepConnections", &settings.keepConnections},
      {u"Timeout", &settings.timeout},
  };
  // Empty values overwrite earlier ones too; a refused name throws with the attributes before it
  // already set.
  for (const auto &[name, value] : values)
    if (!node_.setAttribute(name, *value)) throw std::runtime_error("attribute missing");
}

std::vector<host::Delivery> NodeRig::takeDeliveries() {
  std::lock_guard lock(mutex_);
  // Taking and emptying under one lock loses no delivery between the two.
  return std::exchange(deliveries_, {});
}

std::size_t countOn(const std::vector<host::Delivery> &deliveries, std::u16string_view terminal) {
  return static_cast<std::size_t>(
      std::count_if(deliveries.begin(), deliveries.end(),
                    [&](const host::Delivery &d) { return d.terminalName == terminal; }));
}

}  // namespace ostrel::reliability
