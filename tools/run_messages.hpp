// Runs the messages through one node, on one or more threads, as a broker's instances do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/module.hpp"
#include "host/node.hpp"
#include "tools/message_source.hpp"

namespace ostrel::run {

struct Outcome {
  enum class Route { Out, Failure, NotSent, BadInput };
  Route route = Route::NotSent;
  struct Sent {
    std::u16string terminal;
    host::Tree message;
  };
  std::vector<Sent> sent;
  std::vector<std::string> log;  // the node's log entries during this message, one line each
  std::string error;             // why the message was not run, or how the host failed
};

// The node's log entry as one line: "information Ostrel:976 Quenvar2: Message propagated".
std::string logLine(const host::LogEntry &entry);

struct RunOptions {
  Format format = Format::Xml;
  unsigned threads = 1;
  std::vector<std::u16string> attached;  // the output terminals that get a receiver
  bool errorsOnly = false;               // leave the information entries of the log out
};

// Evaluates every message on the same node; `complete` is called once per message, on the
// thread that ran it, in no particular order. Log entries that belong to no message go to
// `stray`.
void runMessages(host::Node &node, const std::vector<MessageSource> &sources,
                 const RunOptions &options,
                 const std::function<void(std::size_t, Outcome)> &complete,
                 const std::function<void(const std::string &)> &stray);

}  // namespace ostrel::run
