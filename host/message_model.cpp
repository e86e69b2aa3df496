// The in-memory message model: creation, deep copy and release of message trees.
#include "host/message_model.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "host/handle_table.hpp"

namespace ostrel::host {

namespace {

std::atomic<std::size_t> liveMessageTotal{0};

void link(Element &parent, Element &child) noexcept {
  child.parent = &parent;
  if (parent.lastChild)
    parent.lastChild->nextSibling = &child;
  else
    parent.firstChild = &child;
  parent.lastChild = &child;
}

Element &emplaceElement(Message &message, HandleTable::Batch &batch) {
  Element &element = message.elements.emplace();
  element.message = &message;
  try {
    element.handle = batch.issue(HandleKind::Element, &element);
  } catch (...) {
    message.elements.popLast();
    throw;
  }
  return element;
}

// One element of a subtree taken for copying: the source and the copy's parent's position.
struct Taken {
  const Element *source;
  std::size_t parent;  // index into the taken list, or NO_PARENT for the target itself
};
constexpr std::size_t NO_PARENT = static_cast<std::size_t>(-1);

}  // namespace

Element &ElementStore::emplace() {
  if (chunks_.empty() || lastUsed_ == CHUNK_SIZE) {
    // push_back's own growth keeps this amortised constant: reserving one more slot each
    // time would move every chunk pointer again for every new chunk.
    chunks_.push_back(std::make_unique<Element[]>(CHUNK_SIZE));
    lastUsed_ = 0;
  }
  return chunks_.back()[lastUsed_++];
}

void ElementStore::popLast() noexcept { chunks_.back()[--lastUsed_] = Element(); }

std::size_t liveMessages() noexcept { return liveMessageTotal.load(std::memory_order_relaxed); }

Message &newMessage(MessageContext *context) {
  auto message = std::make_unique<Message>();
  std::unique_ptr<MessageContext> ownContext;
  if (!context) {
    ownContext = std::make_unique<MessageContext>();
    context = ownContext.get();
  }
  HandleTable::Batch batch(handleTable());
  emplaceElement(*message, batch);
  try {
    message->handle = batch.issue(HandleKind::Message, message.get());
    if (ownContext) context->handle = batch.issue(HandleKind::MessageContext, context);
  } catch (...) {
    batch.release(message->handle);
    batch.release(message->root().handle);
    throw;
  }
  message->context = context;
  context->messages.fetch_add(1, std::memory_order_relaxed);
  liveMessageTotal.fetch_add(1, std::memory_order_relaxed);
  // From here the handle table holds both; destroyMessage takes them back.
  ownContext.release();
  return *message.release();
}

void destroyMessage(Message &message) noexcept {
  std::unique_ptr<Message> owned(&message);
  std::unique_ptr<MessageContext> context;
  {
    HandleTable::Batch batch(handleTable());
    batch.release(message.handle);
    message.elements.forEach([&batch](const Element &element) { batch.release(element.handle); });
    if (message.context->messages.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      batch.release(message.context->handle);
      context.reset(message.context);
    }
  }
  liveMessageTotal.fetch_sub(1, std::memory_order_relaxed);
}

Element &appendChild(Element &parent) {
  HandleTable::Batch batch(handleTable());
  Element &child = emplaceElement(*parent.message, batch);
  link(parent, child);
  return child;
}

void copyChildren(const Element &source, Element &target) {
  // Reused by each copy on this thread, so that a copy costs no list allocation once warm.
  thread_local std::vector<Taken> taken;
  thread_local std::vector<Element *> copies;
  taken.clear();
  copies.clear();
  for (const Element *child = source.firstChild; child; child = child->nextSibling)
    taken.push_back({child, NO_PARENT});
  // Breadth first: the taken list grows behind the cursor until the subtree is exhausted.
  for (std::size_t cursor = 0; cursor < taken.size(); ++cursor)
    for (const Element *child = taken[cursor].source->firstChild; child; child = child->nextSibling)
      taken.push_back({child, cursor});

  Message &message = *target.message;
  HandleTable::Batch batch(handleTable());
  for (const Taken &item : taken) {
    Element &copy = emplaceElement(message, batch);
    copy.type = item.source->type;
    copy.name = item.source->name;
    copy.hasValue = item.source->hasValue;
    copy.value = item.source->value;
    link(item.parent == NO_PARENT ? target : *copies[item.parent], copy);
    copies.push_back(&copy);
  }
}

void fillFromTree(Element &element, const Tree &tree) {
  element.name = tree.name;
  element.type = tree.type;
  element.hasValue = tree.value.has_value();
  element.value = tree.value.value_or(std::u16string());
  for (const Tree &child : tree.children) fillFromTree(appendChild(element), child);
}

Tree toTree(const Element &element) {
  Tree tree;
  tree.name = element.name;
  tree.type = element.type;
  if (element.hasValue) tree.value = element.value;
  for (const Element *child = element.firstChild; child; child = child->nextSibling)
    tree.children.push_back(toTree(*child));
  return tree;
}

}  // namespace ostrel::host
