// The in-memory message model: contexts, messages and their element trees.
//
// A message is changed by one thread at a time, as a broker hands each message to one flow
// thread; several threads may read one message at once. What is shared between messages
// (the handle table, a context's message count, the live message count) is thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "host/handle_table.hpp"
#include "host/host.hpp"
#include "host/name_table.hpp"
#include "host/text_store.hpp"

namespace ostrel::host {

struct Message;

// An element's place in its message, in the order of creation; the root is 0.
using ElementIndex = std::uint32_t;
inline constexpr ElementIndex NO_ELEMENT = 0xFFFFFFFFu;

// Thirty-two bytes: links by place rather than by pointer, the name by its number in the
// message's name table, the value's units in the message's text store. No operation asks
// for an element's parent, so none is kept.
struct Element {
  ElementIndex firstChild;
  ElementIndex lastChild;
  ElementIndex nextSibling;
  std::int32_t type;
  NameTable::Id name;
  std::uint32_t valueLength : 31;
  std::uint32_t hasValue : 1;
  const char16_t *value;  // null for an empty value

  std::u16string_view valueText() const noexcept { return {value, valueLength}; }
};
static_assert(sizeof(Element) == 32);

// Elements, each in place for the message's life, in blocks that each take one handle.
struct ElementBlock {
  static constexpr std::uint32_t SIZE = HandleTable::MEMBER_COUNT;
  ElementBlock(Message &owner, ElementIndex firstIndex) noexcept
      : message(&owner), first(firstIndex) {}  // the elements are set as they are made

  std::uintptr_t handle = 0;  // the group stamp of its elements' handles
  Message *message;
  ElementIndex first;  // the place of elements[0]
  std::uint32_t used = 0;
  Element elements[SIZE];
};

// Lives for as long as one of its messages does.
struct MessageContext {
  std::uintptr_t handle = 0;
  std::atomic<std::size_t> messages{0};
};

struct Message {
  Message() {}  // not value-initialized: the text store's inline block needs no zeroing
  Message(const Message &) = delete;
  Message &operator=(const Message &) = delete;

  std::uintptr_t handle = 0;
  MessageContext *context = nullptr;
  bool written = false;
  std::vector<std::unique_ptr<ElementBlock>> blocks;  // the root first
  ElementIndex count = 0;
  NameTable names;
  TextStore texts;

  Element &at(ElementIndex index) noexcept {
    return blocks[index / ElementBlock::SIZE]->elements[index % ElementBlock::SIZE];
  }
  const Element &at(ElementIndex index) const noexcept {
    return blocks[index / ElementBlock::SIZE]->elements[index % ElementBlock::SIZE];
  }
  // The handle of an element, or null for NO_ELEMENT.
  CciElement *handleOfElement(ElementIndex index) const noexcept {
    if (index == NO_ELEMENT) return nullptr;
    return reinterpret_cast<CciElement *>(HandleTable::memberHandle(
        blocks[index / ElementBlock::SIZE]->handle, index % ElementBlock::SIZE));
  }
  std::u16string_view nameOf(const Element &element) const noexcept {
    return names.text(element.name);
  }
};

// The element that a handle names; all null for a handle that is unknown or released.
struct FoundElement {
  Message *message = nullptr;
  ElementIndex index = NO_ELEMENT;
  Element *element = nullptr;

  explicit operator bool() const noexcept { return element != nullptr; }
};
inline FoundElement findElement(const void *handle) noexcept {
  unsigned member = 0;
  auto *block = static_cast<ElementBlock *>(handleTable().findMember(handle, member));
  if (!block || member >= block->used) return {};
  return {block->message, block->first + member, &block->elements[member]};
}

// A new message in `context` (a new context when null) with an unnamed root of type 0.
Message &newMessage(MessageContext *context);
// Releases the message, its elements' handles, and its context once no message is left in it.
void destroyMessage(Message &message) noexcept;

// A new element, the last child of `parent`: no name, no value, type 0.
ElementIndex appendChild(Message &message, ElementIndex parent);
// Name and value are copied into the message; both throw std::bad_alloc and leave the
// element as it was.
void setName(Message &message, Element &element, std::u16string_view name);
void setValue(Message &message, Element &element, std::u16string_view value);
// Copies the children of `source` and their subtrees as the last children of `target`. The
// subtree is taken whole before the first copy is added, so a target inside the source's
// own subtree gets one copy of it as it was.
void copyChildren(const Message &from, ElementIndex source, Message &to, ElementIndex target);

// Fills an empty element from `tree`: name, type, value and the subtree below.
void fillFromTree(Message &message, ElementIndex element, const Tree &tree);
Tree toTree(const Message &message, ElementIndex element);

std::size_t liveMessages() noexcept;

template <typename T>
T *handleOf(std::uintptr_t stamp) noexcept {
  return reinterpret_cast<T *>(stamp);
}

}  // namespace ostrel::host
