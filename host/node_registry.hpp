// The host's records of factories, node classes, node objects and terminals.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace ostrel::host {

struct FactoryEntry {
  std::uintptr_t handle = 0;
  std::u16string name;
};

struct NodeObjectEntry {
  std::uintptr_t handle = 0;
  std::u16string name;
};

// What a terminal is attached to: one of the two kinds of receiver.
struct Attachment {
  Receiver copying;
  InPlaceReceiver inPlace;
};

struct TerminalEntry {
  TerminalRecord record;
  // Read without the lock, since every propagation reads it, and written under it. What it
  // points to stays until the registry is cleared, so that a propagation may still call a
  // receiver that is being detached.
  std::atomic<const Attachment *> receiver{nullptr};
};

// One lock for all of it: these change while nodes are deployed, not per message. A
// terminal's receiver is read without it (see TerminalEntry).
struct NodeRegistry {
  std::mutex mutex;
  // Every receiver ever attached, released with the registry; attaching is rare.
  std::vector<std::unique_ptr<const Attachment>> attachments;
  std::deque<FactoryEntry> factories;  // a deque keeps each record where its handle points
  std::vector<NodeClassRecord> classes;
  std::deque<NodeObjectEntry> nodes;
  std::deque<TerminalEntry> terminals;
};

NodeRegistry &nodeRegistry();

// Drops every record and releases its handle.
void clearNodeRegistry();

}  // namespace ostrel::host
