// The host's records of factories, node classes, node objects and terminals, and the C++ API
// over them.
#include "host/node_registry.hpp"

#include <utility>

#include <stdexcept>

#include "host/handle_table.hpp"
#include "host/message_model.hpp"

namespace ostrel::host {

namespace {

// Under the registry's lock.
TerminalEntry &terminalEntry(CciTerminal *terminal) {
  // The kind is part of the lookup, so a handle issued for a node is refused here as well as an
  // unknown one. The reference stays good only until the registry is cleared.
  auto *entry = findHandle<TerminalEntry>(terminal, HandleKind::Terminal);
  if (!entry) throw std::invalid_argument("unknown terminal handle");
  return *entry;
}

}  // namespace

// Built on the first call, which the language makes thread-safe, so code that runs during static
// initialisation can use it too.
NodeRegistry &nodeRegistry() {
  static NodeRegistry instance;
  return instance;
}

// The lock does not hold back propagations, which read receivers without it, so none may be
// running here: the attachments they call through are freed on return.
void clearNodeRegistry() {
  NodeRegistry &registry = nodeRegistry();
  std::deque<TerminalEntry> dropped;  // receivers are released outside the lock
  std::vector<std::unique_ptr<const Attachment>> attachments;
  // Declared after the two containers, so it is destroyed before them: a receiver whose destructor
  // calls back into the registry then finds the mutex free.
  std::lock_guard lock(registry.mutex);
  attachments.swap(registry.attachments);
  HandleTable &table = handleTable();
  // Handles go before the records they point to.
  for (const FactoryEntry &factory : registry.factories) table.release(factory.handle);
  for (const NodeObjectEntry &node : registry.nodes) table.release(node.handle);
  for (const TerminalEntry &terminal : registry.terminals)
    table.release(reinterpret_cast<std::uintptr_t>(terminal.record.handle));
  registry.factories.clear();
  registry.classes.clear();
  registry.nodes.clear();
  dropped.swap(registry.terminals);
}

std::vector<std::u16string> factoryNames() {
  NodeRegistry &registry = nodeRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::u16string> names;
  for (const FactoryEntry &factory : registry.factories) names.push_back(factory.name);
  return names;
}

std::vector<NodeClassRecord> nodeClasses() {
  NodeRegistry &registry = nodeRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.classes;
}

CciNode *createNodeObject(std::u16string name) {
  NodeRegistry &registry = nodeRegistry();
  std::lock_guard lock(registry.mutex);
  NodeObjectEntry &node = registry.nodes.emplace_back();
  // The record is stored first because the handle needs its final address.
  node.name = std::move(name);
  try {
    node.handle = handleTable().issue(HandleKind::Node, &node);
  } catch (...) {
    // The lock is still held, so the last record is the one added above.
    registry.nodes.pop_back();
    throw;
  }
  return handleOf<CciNode>(node.handle);
}

std::vector<TerminalRecord> terminals(CciNode *node) {
  NodeRegistry &registry = nodeRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<TerminalRecord> found;
  for (const TerminalEntry &terminal : registry.terminals)
    if (terminal.record.node == node) found.push_back(terminal.record);
  return found;
}

// The first match wins; an unknown node gives null, not an exception.
CciTerminal *findTerminal(CciNode *node, std::u16string_view name, bool output) {
  NodeRegistry &registry = nodeRegistry();
  std::lock_guard lock(registry.mutex);
  for (const TerminalEntry &terminal : registry.terminals)
    if (terminal.record.node == node && terminal.record.output == output &&
        terminal.record.name == name)
      return terminal.record.handle;
  return nullptr;
}

namespace {

// `attachment` (null: none) becomes the terminal's receiver; the one it had stays in the
// registry, since a propagation under way may still be calling it.
void attachReceiver(CciTerminal *terminal, std::unique_ptr<const Attachment> attachment) {
  NodeRegistry &registry = nodeRegistry();
  std::lock_guard lock(registry.mutex);
  // Looked up first, so an unknown handle throws before anything changes.
  TerminalEntry &entry = terminalEntry(terminal);
  const Attachment *receiver = attachment.get();
  // Stored before it is published: if the list cannot grow, the terminal keeps its old receiver.
  if (attachment) registry.attachments.push_back(std::move(attachment));
  // Release order lets a thread that loads the pointer with acquire see a complete Attachment.
  entry.receiver.store(receiver, std::memory_order_release);
}

}  // namespace

void attach(CciTerminal *terminal, Receiver receiver) {
  if (!receiver) throw std::invalid_argument("attach needs a receiver");
  attachReceiver(terminal, std::make_unique<const Attachment>(Attachment{std::move(receiver), {}}));
}

void attachInPlace(CciTerminal *terminal, InPlaceReceiver receiver) {
  if (!receiver) throw std::invalid_argument("attachInPlace needs a receiver");
  attachReceiver(terminal, std::make_unique<const Attachment>(Attachment{{}, std::move(receiver)}));
}

// Attaching twice and then detaching leaves two attachments in the registry and a null receiver.
void detach(CciTerminal *terminal) { attachReceiver(terminal, nullptr); }

}  // namespace ostrel::host
