// The interface operations for factories, node classes, terminals and propagation.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/call_record.hpp"
#include "host/handle_table.hpp"
#include "host/message_model.hpp"
#include "host/node_registry.hpp"
#include "host/text_buffers.hpp"
#include "plugin/host_interface.h"

using namespace ostrel::host;

namespace {

// Shared body of the two terminal-creating calls; `output` picks both the operation that is
// journaled and the direction stored in the record. Checks run in a fixed order: injected fault,
// null name, then node handle, so a null name on an unknown node gives CCI_FAILURE, not
// CCI_INV_HANDLE.
CciTerminal *createTerminal(int *rc, CciNode *nodeObject, const CciChar *name, bool output) {
  const Operation op = output ? Operation::CreateOutputTerminal : Operation::CreateInputTerminal;
  std::u16string_view text = viewOf(name);
  if (int fault = firedFault(op)) return failed(rc, fault, op, nodeObject, nullptr, text);
  if (!name) return failed(rc, CCI_FAILURE, op, nodeObject, nullptr);
  NodeRegistry &registry = nodeRegistry();
  std::unique_lock lock(registry.mutex);
  if (!findHandle<NodeObjectEntry>(nodeObject, HandleKind::Node)) {
    lock.unlock();
    return failed(rc, CCI_INV_HANDLE, op, nodeObject, nullptr, text);
  }
  CciTerminal *handle = nullptr;
  try {
    // The handle table is given this entry's address, so the container must keep its elements in
    // place as it grows.
    TerminalEntry &terminal = registry.terminals.emplace_back();
    try {
      // The handle starts as null because issuing one can throw; it is filled in by the next
      // statement.
      terminal.record = {nullptr, nodeObject, std::u16string(text), output};
      terminal.record.handle =
          handleOf<CciTerminal>(handleTable().issue(HandleKind::Terminal, &terminal));
    } catch (...) {
      // The lock has been held since the entry was added, so the last entry is still this one.
      // Without the removal a terminal with a null handle would stay registered.
      registry.terminals.pop_back();
      throw;
    }
    handle = terminal.record.handle;
  } catch (...) {
    // Unlocked first so that the journal, which has a mutex of its own, is not written under the
    // registry's lock.
    lock.unlock();
    return failed(rc, CCI_FAILURE, op, nodeObject, nullptr, text);
  }
  lock.unlock();
  finish(rc, CCI_SUCCESS, op, nodeObject, text);
  return handle;
}

// The terminal's receiver, if it has one; null, with `known` false, for an unknown handle.
// No lock: a terminal's record stays while its handle lives, its name never changes, and a
// receiver stays while the registry does.
const Attachment *receiverOf(CciTerminal *terminal, bool &known, std::u16string *name = nullptr) {
  auto *entry = findHandle<TerminalEntry>(terminal, HandleKind::Terminal);
  known = entry != nullptr;
  if (!entry) return nullptr;
  // Acquire, because the fields of the attachment are read through this pointer.
  const Attachment *receiver = entry->receiver.load(std::memory_order_acquire);
  // Only a copying receiver is told the terminal's name, so the string copy, which can throw, is
  // skipped for one that works in place.
  if (name && receiver && !receiver->inPlace) *name = entry->record.name;
  return receiver;
}

}  // namespace

// Registers a factory under the given name and returns its handle, or null on failure. The journal
// entry carries no handle, even on success.
CciFactory *cniCreateNodeFactory(int *rc, const CciChar *factoryName) {
  constexpr Operation op = Operation::CreateNodeFactory;
  std::u16string_view text = viewOf(factoryName);
  if (int fault = firedFault(op)) return failed(rc, fault, op, nullptr, nullptr, text);
  if (!factoryName) return failed(rc, CCI_FAILURE, op, nullptr, nullptr);
  NodeRegistry &registry = nodeRegistry();
  std::unique_lock lock(registry.mutex);
  std::uintptr_t handle = 0;
  try {
    FactoryEntry &factory = registry.factories.emplace_back();
    try {
      factory.name = text;
      factory.handle = handleTable().issue(HandleKind::Factory, &factory);
    } catch (...) {
      // Takes back the half-made entry, still the last one under the lock, when naming it or
      // issuing its handle throws.
      registry.factories.pop_back();
      throw;
    }
    handle = factory.handle;
  } catch (...) {
    lock.unlock();
    return failed(rc, CCI_FAILURE, op, nullptr, nullptr, text);
  }
  lock.unlock();
  finish(rc, CCI_SUCCESS, op, nullptr, text);
  return handleOf<CciFactory>(handle);
}

// Adds a class to the registry under its factory. The factory is checked before the other
// arguments, so an unknown factory with a null className gives CCI_INV_HANDLE. A repeated
// className adds a further entry.
void cniDefineNodeClass(int *rc, CciFactory *factory, const CciChar *className,
                        NodeClassFunctionTable *table) {
  constexpr Operation op = Operation::DefineNodeClass;
  std::u16string_view text = viewOf(className);
  if (int fault = firedFault(op)) return finish(rc, fault, op, factory, text);
  NodeRegistry &registry = nodeRegistry();
  std::unique_lock lock(registry.mutex);
  auto *entry = findHandle<FactoryEntry>(factory, HandleKind::Factory);
  int code = CCI_SUCCESS;
  if (!entry) {
    code = CCI_INV_HANDLE;
  } else if (!className || !table) {
    code = CCI_FAILURE;
  } else {
    try {
      registry.classes.push_back({factory, entry->name, std::u16string(text), table});
    } catch (...) {
      // Adding the entry is the only step that changes the registry, so there is nothing to roll
      // back.
      code = CCI_FAILURE;
    }
  }
  lock.unlock();
  finish(rc, code, op, factory, text);
}

CciTerminal *cniCreateInputTerminal(int *rc, CciNode *nodeObject, const CciChar *name) {
  return createTerminal(rc, nodeObject, name, false);
}

CciTerminal *cniCreateOutputTerminal(int *rc, CciNode *nodeObject, const CciChar *name) {
  return createTerminal(rc, nodeObject, name, true);
}

// A result of 0 means either no receiver or a failed call; only the return code tells them apart.
int cniIsTerminalAttached(int *rc, CciTerminal *terminal) {
  constexpr Operation op = Operation::IsTerminalAttached;
  if (int fault = firedFault(op)) return failed(rc, fault, op, terminal, 0);
  bool known = false;
  bool attached = receiverOf(terminal, known) != nullptr;
  if (!known) return failed(rc, CCI_INV_HANDLE, op, terminal, 0);
  finish(rc, CCI_SUCCESS, op, terminal);
  return attached ? 1 : 0;
}

// Gives 1 when a receiver got the message, 0 otherwise. A receiver that throws makes the
// call fail with RC_EXCEPTION and the exception's text pending, as a failure downstream of
// the terminal comes back to the node in a broker.
int cniPropagate(int *rc, CciTerminal *terminal, CciHostValue *first, CciHostValue *second,
                 CciMessage *message) {
  constexpr Operation op = Operation::Propagate;
  // An injected fault returns before the receiver is looked up, so nothing is delivered.
  if (int fault = firedFault(op)) return failed(rc, fault, op, terminal, 0);
  try {
    bool known = false;
    std::u16string terminalName;
    const Attachment *receiver = receiverOf(terminal, known, &terminalName);
    auto *found = findHandle<Message>(message, HandleKind::Message);
    // Both handles are checked before the receiver, so an unknown message fails even on an
    // unattached terminal.
    if (!known || !found) return failed(rc, CCI_INV_HANDLE, op, terminal, 0);
    // An unattached terminal is no error: the call succeeds with result 0.
    if (!receiver) return failed(rc, CCI_SUCCESS, op, terminal, 0);
    // The copy is made before the receiver runs: a copy that cannot be made is the host's
    // own failure, not one from downstream.
    std::optional<Delivery> delivery;
    if (!receiver->inPlace)
      delivery.emplace(
          Delivery{terminal, std::move(terminalName), first, second, toTree(*found, 0)});
    // This inner try keeps the receiver's exceptions apart from the host's own. The registry's
    // lock is not taken here, so a receiver may itself call operations that need it.
    try {
      if (delivery)
        receiver->copying(*delivery);
      else
        receiver->inPlace(terminal, message, first, second);
    } catch (const std::exception &error) {
      setPendingException(error.what());
      return failed(rc, RC_EXCEPTION, op, terminal, 0);
    } catch (...) {
      setPendingException("the receiver of the terminal raised an unknown exception");
      return failed(rc, RC_EXCEPTION, op, terminal, 0);
    }
  } catch (...) {
    // Reached when the name or the message tree cannot be copied, or when storing the pending text
    // throws.
    return failed(rc, CCI_FAILURE, op, terminal, 0);
  }
  // Journaled only after the receiver returns, so interface calls made by the receiver on this
  // thread appear before this one.
  finish(rc, CCI_SUCCESS, op, terminal);
  return 1;
}
