// The in-memory message model: creation, deep copy and release of message trees.
#include "host/message_model.hpp"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::host {

namespace {

// Counted per thread group, each on a cache line of its own: every message is counted when
// it is made and when it goes, and one counter for all would make the threads meet there.
struct alignas(64) LiveCount {
  std::atomic<std::ptrdiff_t> messages{0};
};
constexpr unsigned LIVE_COUNTS = 16;
LiveCount liveCounts[LIVE_COUNTS];

std::atomic<std::ptrdiff_t> &threadLiveCount() {
  static std::atomic<unsigned> next{0};
  thread_local unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % LIVE_COUNTS;
  return liveCounts[mine].messages;
}

// A new block at the end of the message's list, with its handle. Taken under the shard's
// lock once per block of elements, not once per element. Kept out of line, so that making
// any other element needs no stack frame of this one's size.
[[gnu::noinline, gnu::cold]] void addBlock(Message &message) {
  auto block = std::make_unique<ElementBlock>(message, message.count);
  message.blocks.push_back(std::move(block));
  try {
    HandleTable::Batch batch(handleTable());
    message.blocks.back()->handle = batch.issueGroup(message.blocks.back().get());
  } catch (...) {
    message.blocks.pop_back();
    throw;
  }
}

// A new element at the end of the message, unlinked: no name, no value, type 0.
ElementIndex emplaceElement(Message &message) {
  if (message.count == NO_ELEMENT) throw std::bad_alloc();
  if (message.count % ElementBlock::SIZE == 0) addBlock(message);
  ElementBlock &block = *message.blocks.back();
  Element &element = block.elements[block.used];
  element = Element{NO_ELEMENT, NO_ELEMENT, NO_ELEMENT, 0, NameTable::EMPTY, 0, 0, nullptr};
  // Counted last: a handle of this place is found only from here on.
  ++block.used;
  return message.count++;
}

void link(Message &message, ElementIndex parentIndex, ElementIndex child) noexcept {
  Element &parent = message.at(parentIndex);
  if (parent.lastChild != NO_ELEMENT)
    message.at(parent.lastChild).nextSibling = child;
  else
    parent.firstChild = child;
  parent.lastChild = child;
}

// One element of a subtree taken for copying: the source and the copy's parent's position.
struct Taken {
  ElementIndex source;
  std::size_t parent;  // index into the taken list, or NO_PARENT for the target itself
};
constexpr std::size_t NO_PARENT = static_cast<std::size_t>(-1);
constexpr NameTable::Id NOT_MAPPED = 0xFFFFFFFFu;

}  // namespace

std::size_t liveMessages() noexcept {
  std::ptrdiff_t total = 0;
  for (const LiveCount &count : liveCounts) total += count.messages.load(std::memory_order_relaxed);
  return static_cast<std::size_t>(total);
}

Message &newMessage(MessageContext *context) {
  auto message = std::make_unique<Message>();
  std::unique_ptr<MessageContext> ownContext;
  if (!context) {
    ownContext = std::make_unique<MessageContext>();
    context = ownContext.get();
  }
  emplaceElement(*message);
  {
    HandleTable::Batch batch(handleTable());
    try {
      message->handle = batch.issue(HandleKind::Message, message.get());
      if (ownContext) context->handle = batch.issue(HandleKind::MessageContext, context);
    } catch (...) {
      batch.release(message->handle);
      batch.release(message->blocks.front()->handle);
      throw;
    }
  }
  message->context = context;
  context->messages.fetch_add(1, std::memory_order_relaxed);
  threadLiveCount().fetch_add(1, std::memory_order_relaxed);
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
    for (const auto &block : message.blocks) batch.release(block->handle);
    if (message.context->messages.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      batch.release(message.context->handle);
      context.reset(message.context);
    }
  }
  threadLiveCount().fetch_sub(1, std::memory_order_relaxed);
}

ElementIndex appendChild(Message &message, ElementIndex parent) {
  ElementIndex child = emplaceElement(message);
  link(message, parent, child);
  return child;
}

void setName(Message &message, Element &element, std::u16string_view name) {
  element.name = message.names.intern(name, message.texts);
}

void setValue(Message &message, Element &element, std::u16string_view value) {
  if (value.size() >= (1u << 31)) throw std::bad_alloc();
  // Each element's value units are its own, so a value no longer than the last one set
  // is written over it: setting a value again and again does not grow the message.
  if (value.size() <= element.valueLength) {
    if (!value.empty())
      std::char_traits<char16_t>::move(const_cast<char16_t *>(element.value), value.data(),
                                       value.size());
  } else {
    element.value = message.texts.keep(value).data();
  }
  if (value.empty()) element.value = nullptr;
  element.valueLength = std::uint32_t(value.size()) & 0x7FFFFFFF;
  element.hasValue = 1;
}

void copyChildren(const Message &from, ElementIndex source, Message &to, ElementIndex target) {
  // Reused by each copy on this thread, so that a copy costs no list allocation once warm.
  thread_local std::vector<Taken> taken;
  thread_local std::vector<ElementIndex> copies;
  thread_local std::vector<NameTable::Id> nameInTarget;
  taken.clear();
  copies.clear();
  for (ElementIndex child = from.at(source).firstChild; child != NO_ELEMENT;
       child = from.at(child).nextSibling)
    taken.push_back({child, NO_PARENT});
  // Breadth first: the taken list grows behind the cursor until the subtree is exhausted.
  for (std::size_t cursor = 0; cursor < taken.size(); ++cursor)
    for (ElementIndex child = from.at(taken[cursor].source).firstChild; child != NO_ELEMENT;
         child = from.at(child).nextSibling)
      taken.push_back({child, cursor});

  // Names are numbered per message: each source name is looked up in the target once.
  bool sameMessage = &from == &to;
  if (!sameMessage) nameInTarget.assign(from.names.size(), NOT_MAPPED);
  for (const Taken &item : taken) {
    const Element &original = from.at(item.source);
    NameTable::Id name = original.name;
    if (!sameMessage) {
      NameTable::Id &mapped = nameInTarget[name];
      if (mapped == NOT_MAPPED) mapped = to.names.intern(from.names.text(name), to.texts);
      name = mapped;
    }
    ElementIndex copy = appendChild(to, item.parent == NO_PARENT ? target : copies[item.parent]);
    copies.push_back(copy);
    Element &made = to.at(copy);
    made.type = original.type;
    made.name = name;
    if (original.hasValue) setValue(to, made, original.valueText());
  }
}

void fillFromTree(Message &message, ElementIndex element, const Tree &tree) {
  Element &filled = message.at(element);
  setName(message, filled, tree.name);
  filled.type = tree.type;
  if (tree.value) setValue(message, filled, *tree.value);
  for (const Tree &child : tree.children)
    fillFromTree(message, appendChild(message, element), child);
}

Tree toTree(const Message &message, ElementIndex index) {
  const Element &element = message.at(index);
  Tree tree;
  tree.name = message.nameOf(element);
  tree.type = element.type;
  if (element.hasValue) tree.value = std::u16string(element.valueText());
  for (ElementIndex child = element.firstChild; child != NO_ELEMENT;
       child = message.at(child).nextSibling)
    tree.children.push_back(toTree(message, child));
  return tree;
}

}  // namespace ostrel::host
