// Driving one node through its class's function table, as a broker does.
#include "host/node.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>

#include "host/immortal.hpp"

namespace ostrel::host {

namespace {

// What a module's getAttributeName is given: 256 units, 512 bytes. getAttribute gets room
// for far longer values, since a module may keep long texts (templates, lists of names).
constexpr std::size_t BUFFER_UNITS = 256;
constexpr std::size_t VALUE_BUFFER_UNITS = 4096;
// A table whose getAttributeName never reports the end would be read forever.
constexpr std::int32_t ATTRIBUTE_LIMIT = 4096;

using Buffer = std::array<CciChar, BUFFER_UNITS>;
using ValueBuffer = std::array<CciChar, VALUE_BUFFER_UNITS>;

// The text up to the terminator, or the whole buffer when the module wrote none.
template <typename Units>
std::u16string terminatedText(const Units &buffer) {
  auto end = std::find(buffer.begin(), buffer.end(), u'\0');
  return std::u16string(buffer.begin(), end);
}

// Every node context a module made, for as long as the process lives: a broker holds each
// node's context until the module is unloaded, and a module here is never unloaded.
struct KeptContexts {
  std::mutex mutex;
  std::vector<CciContext *> contexts;
};

void keepContext(CciContext *context) {
  static Immortal<KeptContexts> kept;
  std::lock_guard lock(kept.object.mutex);
  kept.object.contexts.push_back(context);
}

}  // namespace

Node::Node(const NodeClassRecord &nodeClass, std::u16string nodeName,
           std::optional<std::u16string> instantiateAs)
    : class_(nodeClass) {
  if (!class_.table || !class_.table->createNodeContext)
    throw std::runtime_error("the node class has no createNodeContext operation");
  nodeObject_ = createNodeObject(std::move(nodeName));
  std::u16string className = instantiateAs.value_or(class_.className);
  context_ = class_.table->createNodeContext(class_.factory, className.c_str(), nodeObject_);
  if (!context_) throw std::runtime_error("the module gave no node context");
  keepContext(context_);
}

std::vector<std::u16string> Node::attributeNames() const {
  std::vector<std::u16string> names;
  if (!class_.table->getAttributeName) return names;
  for (std::int32_t index = 0;; ++index) {
    if (index == ATTRIBUTE_LIMIT)
      throw std::runtime_error("the module's getAttributeName never reports the last attribute");
    Buffer buffer{};
    if (class_.table->getAttributeName(context_, index, buffer.data()) != 0) return names;
    names.push_back(terminatedText(buffer));
  }
}

bool Node::setAttribute(std::u16string_view name, std::u16string_view value) {
  if (!class_.table->setAttribute) return false;
  std::u16string terminatedName(name), terminatedValue(value);
  return class_.table->setAttribute(context_, terminatedName.c_str(), terminatedValue.c_str()) == 0;
}

std::optional<std::u16string> Node::getAttribute(std::u16string_view name) const {
  if (!class_.table->getAttribute) return std::nullopt;
  std::u16string terminatedName(name);
  ValueBuffer buffer{};
  if (class_.table->getAttribute(context_, terminatedName.c_str(), buffer.data(),
                                 std::int32_t(sizeof buffer)) != 0)
    return std::nullopt;
  return terminatedText(buffer);
}

CciTerminal *Node::terminal(std::u16string_view name) const {
  return findTerminal(nodeObject_, name, true);
}

void Node::attach(std::u16string_view terminalName, Receiver receiver) {
  CciTerminal *handle = terminal(terminalName);
  if (!handle) throw std::invalid_argument("the node has no output terminal of that name");
  host::attach(handle, std::move(receiver));
}

void Node::detach(std::u16string_view terminalName) {
  CciTerminal *handle = terminal(terminalName);
  if (!handle) throw std::invalid_argument("the node has no output terminal of that name");
  host::detach(handle);
}

void Node::evaluate(const Tree &input, CciHostValue *first, CciHostValue *second) {
  OwnedMessage message(createMessage(input));
  evaluate(message.get(), first, second);
}

void Node::evaluate(CciMessage *input, CciHostValue *first, CciHostValue *second) {
  if (!class_.table->evaluate) throw std::runtime_error("the node class has no evaluate operation");
  class_.table->evaluate(context_, first, second, input);
}

void Node::configure(const NodeSettings &settings) {
  for (const auto &[name, value] : settings) {
    if (!setAttribute(name, value)) {
      std::string printable;
      for (char16_t unit : name) printable += unit < 0x80 ? static_cast<char>(unit) : '?';
      throw std::invalid_argument("the node has no attribute \"" + printable + "\"");
    }
  }
}

}  // namespace ostrel::host
