// Loads a node module as a broker does and drives its classes only through their tables.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace ostrel::host {

// A module file that cannot be loaded: the message names the file and what is wrong.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A loaded module file. It stays loaded for as long as the process lives, as in a broker:
// node contexts that it made are never released.
class Module {
 public:
  // dlopen, find the export by name, call it without arguments, keep the factory. A file
  // that is not a module, or lacks the export, throws LoadError. A HostException that the
  // export lets pass reaches the caller as it is.
  static Module load(const std::filesystem::path &file);

  const std::filesystem::path &file() const { return file_; }
  CciFactory *factory() const { return factory_; }  // null when the export gave none
  // The class of that name defined on this module's factory, or nothing.
  std::optional<NodeClassRecord> nodeClass(std::u16string_view className) const;

 private:
  std::filesystem::path file_;
  CciFactory *factory_ = nullptr;
};

// One node of a class, driven through the class's function table.
class Node {
 public:
  // Slot 1, with the class name (or `instantiateAs`, to try another one) and a new node
  // object named `nodeName`. Throws std::runtime_error when the module gives no context.
  Node(const NodeClassRecord &nodeClass, std::u16string nodeName,
       std::optional<std::u16string> instantiateAs = std::nullopt);

  CciContext *context() const { return context_; }
  CciNode *nodeObject() const { return nodeObject_; }

  std::vector<std::u16string> attributeNames() const;                          // slot 3, from 0
  bool setAttribute(std::u16string_view name, std::u16string_view value);      // slot 4
  std::optional<std::u16string> getAttribute(std::u16string_view name) const;  // slot 5

  CciTerminal *terminal(std::u16string_view name) const;  // an output terminal, or null
  void attach(std::u16string_view terminalName, Receiver receiver);
  void detach(std::u16string_view terminalName);

  // Slot 6 with a new message made from `input`, deleted afterwards. A HostException that
  // the module lets pass reaches the caller.
  void evaluate(const Tree &input, CciHostValue *first = nullptr, CciHostValue *second = nullptr);
  void evaluate(CciMessage *input, CciHostValue *first = nullptr, CciHostValue *second = nullptr);

 private:
  NodeClassRecord class_;
  CciNode *nodeObject_ = nullptr;
  CciContext *context_ = nullptr;
};

}  // namespace ostrel::host
