// One node of a class, driven only through the function table that its module handed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "host/node_settings.hpp"

namespace ostrel::host {

class Node {
 public:
  // Slot 1, with the class name (or `instantiateAs`, to try another one) and a new node
  // object named `nodeName`. Throws std::runtime_error when the module gives no context.
  // The context is kept for the process's life, as a broker keeps it until the module is
  // unloaded; the Node itself may go.
  Node(const NodeClassRecord &nodeClass, std::u16string nodeName,
       std::optional<std::u16string> instantiateAs = std::nullopt);

  CciContext *context() const { return context_; }
  CciNode *nodeObject() const { return nodeObject_; }

  std::vector<std::u16string> attributeNames() const;                          // slot 3, from 0
  bool setAttribute(std::u16string_view name, std::u16string_view value);      // slot 4
  std::optional<std::u16string> getAttribute(std::u16string_view name) const;  // slot 5
  // Sets every value, in the settings' order. An attribute that the node refuses throws
  // std::invalid_argument naming it; the values before it stay set.
  void configure(const NodeSettings &settings);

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
