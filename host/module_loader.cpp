// Loads a node module as a broker does, and drives a node class through its table only.
#include "host/module_loader.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "host/immortal.hpp"

namespace ostrel::host {

namespace {

constexpr const char *EXPORT_NAME = "qvnGetMessageflowNodeFactory";
// What a module's getAttributeName and getAttribute are given: 256 units, 512 bytes.
constexpr std::size_t BUFFER_UNITS = 256;
// A table whose getAttributeName never reports the end would be read forever.
constexpr std::int32_t ATTRIBUTE_LIMIT = 4096;

using Buffer = std::array<CciChar, BUFFER_UNITS>;

// The text up to the terminator, or the whole buffer when the module wrote none.
std::u16string terminatedText(const Buffer &buffer) {
  auto end = std::find(buffer.begin(), buffer.end(), u'\0');
  return std::u16string(buffer.begin(), end);
}

std::string quoted(const std::filesystem::path &file) { return "'" + file.string() + "'"; }

// dlopen's own message for a file of another kind depends on its size; this one does not.
bool hasElfHeader(const std::filesystem::path &file) {
  std::ifstream stream(file, std::ios::binary);
  std::array<char, 4> magic{};
  stream.read(magic.data(), magic.size());
  return stream && magic == std::array<char, 4>{'\x7f', 'E', 'L', 'F'};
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

struct LibraryCloser {
  void operator()(void *library) const noexcept { dlclose(library); }
};

}  // namespace

Module Module::load(const std::filesystem::path &file) {
  // Without a slash dlopen would search the library path instead of taking this file.
  std::filesystem::path path = file.has_parent_path() ? file : std::filesystem::path(".") / file;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error))
    throw LoadError("cannot load module " + quoted(file) + ": no such file");
  if (!hasElfHeader(file))
    throw LoadError("cannot load module " + quoted(file) + ": not a shared object");
  dlerror();
  std::unique_ptr<void, LibraryCloser> library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library) {
    const char *reason = dlerror();
    throw LoadError("cannot load module " + quoted(file) + ": " +
                    (reason ? reason : "not a loadable shared object"));
  }
  dlerror();
  void *entry = dlsym(library.get(), EXPORT_NAME);
  if (!entry) {
    throw LoadError("cannot load module " + quoted(file) + ": it does not export " + EXPORT_NAME);
  }
  // From here the module stays loaded, whatever the export does: it may have left handles
  // and tables with the host.
  library.release();
  auto getFactory = reinterpret_cast<CciFactory *(*)()>(entry);
  Module module;
  module.file_ = file;
  module.factory_ = getFactory();
  return module;
}

std::optional<NodeClassRecord> Module::nodeClass(std::u16string_view className) const {
  if (!factory_) return std::nullopt;
  for (NodeClassRecord &record : nodeClasses())
    if (record.factory == factory_ && record.className == className) return std::move(record);
  return std::nullopt;
}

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
  Buffer buffer{};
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

}  // namespace ostrel::host
