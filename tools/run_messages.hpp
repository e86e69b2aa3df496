// Runs the messages through one node, on one or more threads, as a broker's instances do.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/message_view.hpp"
#include "host/module.hpp"
#include "host/node.hpp"
#include "tools/element_path_use.hpp"
#include "tools/message_source.hpp"
#include "tools/node_failure.hpp"
#include "tools/search_texts.hpp"

namespace ostrel::run {

struct Outcome {
  enum class Route { Out, Failure, NotSent, BadInput };
  Route route = Route::NotSent;
  // A message the node sent, as the receiver of the outcomes handled it when it came.
  struct Sent {
    std::u16string terminal;
    std::string text;      // with `pending`: the output, to be written in the message's turn
    bool pending = false;  // else it is written already, or lost
    std::string failure;   // why it could not be written, told in the message's turn
  };
  std::vector<Sent> sent;
  // The node's log entries during this message, one line each.
  struct LogLine {
    bool information = false;  // else an error, or another kind that is told as it comes
    std::string text;          // logLine's
  };
  std::vector<LogLine> log;
  std::vector<std::string> notes;  // the runner's own remarks: warnings, why it failed
  std::string error;               // why the message was not run, or how the host failed
  std::size_t index = 0;           // its place in the feed
  std::string label;               // the message's MessageSource::label
  std::string outputStem;          // and its MessageSource::outputStem
  // The node's evaluate call, when it ran, less the writing of what it sent.
  std::chrono::steady_clock::duration inNode{};
  std::chrono::steady_clock::duration delivering{};  // of which its output's writing
  std::string searchTexts;  // with `verbose`: the search base and filter the node was given
  std::string reason;       // why it left on "failure", as the node's Failure element tells it
  // With `learnFailure`: the children of the input's results element, none of which is the
  // node's Failure element in what it sends.
  std::size_t inputResultsChildren = 0;
  // With `searchesOnThread`: whether its evaluation asked the directory (any search), and
  // whether it left on "out" answered from a kept answer.
  bool searched = false;
  bool fromKeptAnswer = false;
};

// The node's log entry as one line: "log information 976 (Ostrel): Message propagated", the
// fixed line number that the node gives each occasion and the source file name it names.
std::string logLine(const host::LogEntryView &entry);

// Takes a message that the node propagates on `terminal`, in place, on the evaluating
// thread, during the propagation: it is valid for the call alone. Records what it did in
// `outcome.sent`; throws nothing.
using Deliver = std::function<void(Outcome &outcome, const std::u16string &terminal,
                                   const host::MessageView &message)>;

struct RunOptions {
  Format format = Format::Xml;
  unsigned threads = 1;
  std::vector<std::u16string> attached;  // the output terminals that get a receiver
  bool errorsOnly = false;               // leave the information entries of the log out
  std::size_t maxMessageBytes = 0;
  std::size_t maxMessageElements = DEFAULT_MAX_MESSAGE_ELEMENTS;
  PlainJsonShape plain;  // for plain JSON input
  // The node's settings as the runner resolved them: with them each message is checked for
  // values the node would cut ("warning: ..."), and with `explain` a message that left on
  // "failure" gets the reason of libldap's that a repeated lookup gives. May be null.
  const SearchSettings *search = nullptr;
  bool explain = false;
  bool verbose = false;  // tell, for each message, the search base and filter it gave the node
  // The node tells why a message failed (FailureDetail): the reason is read from the message,
  // and with `hideFailure` (the runner asked for it, not the flow) the Failure element is left
  // out of what is written, so the output is the one the flow's settings give.
  bool learnFailure = false;
  bool hideFailure = false;
  // The searches libldap was asked for on the calling thread so far, when the runner can tell:
  // a message on "out" whose evaluation made none was answered from the node's kept answers.
  unsigned long (*searchesOnThread)() = nullptr;
  ElementPathUse *pathUse = nullptr;  // learns of each message read which paths it has
  Deliver deliver;                    // required when a terminal is attached
  // How many consecutive messages a thread takes from the feed at a time; no more than the
  // window that `awaitTurn` keeps, or a thread would wait for its own run.
  std::size_t runLength = 1;
};

// Evaluates every message of the feed on the same node; `complete` is called with the
// outcomes of one or more messages (each with its place in the feed, in the order of the
// feed), on the thread that ran them, every message once, in no particular order.
// `awaitTurn` is called before a run of messages is read with the place of the last of them,
// and may wait: it is how the receiver of the outcomes keeps the messages in memory few. When it
// returns false no further message is read: the run ends with the messages already taken. Log
// entries that belong to no message go to `stray`. No exception of a message ends the run: each is
// that message's error. Returns the number of messages taken.
std::size_t runMessages(host::Node &node, MessageFeed &feed, const RunOptions &options,
                        const std::function<void(std::vector<Outcome> &)> &complete,
                        const std::function<void(const std::string &)> &stray,
                        const std::function<bool(std::size_t)> &awaitTurn);

}  // namespace ostrel::run
