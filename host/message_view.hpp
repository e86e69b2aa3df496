// A message's elements read where they are, with no copy: for a receiver that writes a large
// message out as it reads it (host::attachInPlace), where a host::Tree would be a second copy.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "host/host.hpp"
#include "host/message_model.hpp"

namespace ostrel::host {

class MessageView {
 public:
  using Element = ElementIndex;

  // Throws std::invalid_argument for an unknown handle. Valid while the message is: in a
  // receiver in place, for the call.
  explicit MessageView(CciMessage *message)
      : message_(findHandle<Message>(message, HandleKind::Message)) {
    if (!message_) throw std::invalid_argument("unknown message handle");
  }
  // The same message read as if `hidden` (and all below it) were not there: for a reader that
  // leaves out an element it added to the message itself.
  MessageView(const MessageView &view, Element hidden) noexcept
      : message_(view.message_), hidden_(hidden) {}

  Element root() const noexcept { return 0; }
  std::u16string_view name(Element element) const noexcept {
    return message_->nameOf(message_->at(element));
  }
  // The same number for every element of the message that bears the same name, below
  // nameCount(): a writer works out what a name needs once per message.
  std::uint32_t nameNumber(Element element) const noexcept { return message_->at(element).name; }
  std::size_t nameCount() const noexcept { return message_->names.size(); }
  std::int32_t type(Element element) const noexcept { return message_->at(element).type; }
  bool hasValue(Element element) const noexcept { return message_->at(element).hasValue; }
  std::u16string_view value(Element element) const noexcept {
    return message_->at(element).valueText();
  }
  bool hasChildren(Element element) const noexcept {
    const Element first = message_->at(element).firstChild;
    return first != NO_ELEMENT &&
           (first != hidden_ || message_->at(first).nextSibling != NO_ELEMENT);
  }
  // Calls `visit` with each child in order.
  template <typename Visit>
  void forEachChild(Element element, Visit &&visit) const {
    for (Element child = message_->at(element).firstChild; child != NO_ELEMENT;
         child = message_->at(child).nextSibling)
      if (child != hidden_) visit(child);
  }

 private:
  const Message *message_;
  Element hidden_ = NO_ELEMENT;
};

// The same reading of a host::Tree, so that one writer serves both.
class TreeView {
 public:
  using Element = const Tree *;

  explicit TreeView(const Tree &tree) noexcept : root_(&tree) {}

  Element root() const noexcept { return root_; }
  static std::u16string_view name(Element element) noexcept { return element->name; }
  static std::int32_t type(Element element) noexcept { return element->type; }
  static bool hasValue(Element element) noexcept { return element->value.has_value(); }
  static std::u16string_view value(Element element) noexcept {
    return element->value ? std::u16string_view(*element->value) : std::u16string_view();
  }
  static bool hasChildren(Element element) noexcept { return !element->children.empty(); }
  template <typename Visit>
  static void forEachChild(Element element, Visit &&visit) {
    for (const Tree &child : element->children) visit(&child);
  }

 private:
  const Tree *root_;
};

}  // namespace ostrel::host
