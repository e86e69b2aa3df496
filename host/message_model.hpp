// The in-memory message model: contexts, messages and their element trees.
//
// A message is changed by one thread at a time, as a broker hands each message to one flow
// thread; several threads may read one message at once. What is shared between messages
// (the handle table, a context's message count, the live message count) is thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "host/host.hpp"

namespace ostrel::host {

struct Message;

struct Element {
  Message *message = nullptr;
  Element *parent = nullptr;
  Element *firstChild = nullptr;
  Element *lastChild = nullptr;
  Element *nextSibling = nullptr;
  std::uintptr_t handle = 0;
  std::int32_t type = 0;
  bool hasValue = false;
  std::u16string name;
  std::u16string value;
};

// Lives for as long as one of its messages does.
struct MessageContext {
  std::uintptr_t handle = 0;
  std::atomic<std::size_t> messages{0};
};

struct Message {
  std::uintptr_t handle = 0;
  MessageContext *context = nullptr;
  bool written = false;
  // The root first; a deque keeps every element in place as the tree grows, and a whole
  // message goes at once without walking its tree.
  std::deque<Element> elements;

  Element &root() { return elements.front(); }
};

// A new message in `context` (a new context when null) with an unnamed root of type 0.
Message &newMessage(MessageContext *context);
// Releases the message, its elements' handles, and its context once no message is left in it.
void destroyMessage(Message &message) noexcept;

// A new element, the last child of `parent`: no name, no value, type 0.
Element &appendChild(Element &parent);
// Copies the children of `source` and their subtrees as the last children of `target`. The
// subtree is taken whole before the first copy is added, so a target inside the source's
// own subtree gets one copy of it as it was.
void copyChildren(const Element &source, Element &target);

// Fills an empty `element` from `tree`: name, type, value and the subtree below.
void fillFromTree(Element &element, const Tree &tree);
Tree toTree(const Element &element);

std::size_t liveMessages() noexcept;

template <typename T>
T *handleOf(std::uintptr_t stamp) noexcept {
  return reinterpret_cast<T *>(stamp);
}

}  // namespace ostrel::host
