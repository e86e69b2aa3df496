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
#include <string>
#include <vector>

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

// A message's elements, each in place for the message's life, in chunks of a few: a tree
// grows without a heap allocation per element, and goes without a walk.
class ElementStore {
 public:
  Element &emplace();
  void popLast() noexcept;  // the last one, when its handle could not be issued
  Element &front() { return chunks_.front()[0]; }

  template <typename Visit>
  void forEach(Visit visit) const {
    for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk) {
      std::size_t used = chunk + 1 == chunks_.size() ? lastUsed_ : CHUNK_SIZE;
      for (std::size_t at = 0; at < used; ++at) visit(chunks_[chunk][at]);
    }
  }

 private:
  // Eight elements make a block that the allocator serves from its per-thread cache.
  static constexpr std::size_t CHUNK_SIZE = 8;
  std::vector<std::unique_ptr<Element[]>> chunks_;
  std::size_t lastUsed_ = 0;  // elements in use in the last chunk
};

struct Message {
  std::uintptr_t handle = 0;
  MessageContext *context = nullptr;
  bool written = false;
  ElementStore elements;  // the root first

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
