// What a run shows: output messages, the node's log, errors, progress and the summary.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rules/brief_lock.h"
#include "tools/held_output.hpp"
#include "tools/message_source.hpp"
#include "tools/output_file.hpp"
#include "tools/run_messages.hpp"
#include "tools/timing_stats.hpp"

namespace ostrel::run {

struct Counts {
  std::size_t done = 0;
  std::size_t out = 0;
  std::size_t failure = 0;
  std::size_t notSent = 0;
  std::size_t badInput = 0;        // messages that could not be read
  std::size_t writeErrors = 0;     // output messages that could not be written
  std::size_t searched = 0;        // messages whose evaluation asked the directory
  std::size_t fromKeptAnswer = 0;  // messages on "out" answered from the node's kept answers
};

struct ReportOptions {
  Format format = Format::Xml;
  std::map<std::u16string, std::filesystem::path> folders;  // terminal -> its folder
  bool progress = false;              // a status line on standard error, for a terminal
  bool sharedTerminal = false;        // standard output goes to the same terminal
  bool standardOutputClosed = false;  // was closed when the run began
  std::optional<std::size_t> total;   // the number of messages, when known
  std::size_t window = 8;             // messages read ahead of the first one not yet shown
  PlainJsonShape plain;               // for plain JSON output
  bool stats = false;                 // rates and times in the node, below the summary
  bool verbose = false;               // a line for each message on what it ran
  bool countsSearches = false;        // the runner can tell a kept answer from a search
  // Where the node's whole log goes, a line per entry after its message's label (a descriptor
  // the reporter closes); -1 for none. Without it, and without `verbose`, the information
  // entries are only counted.
  int logDescriptor = -1;
  std::string logName;  // the log file's name, as errors name it
  // Each message shown as it finishes, not in its turn: one message that the node holds long
  // holds back no other. `window` then bounds the messages read and not yet finished.
  bool unordered = false;
  // Standard output's and standard error's text held back and written in blocks (for files
  // and pipes, not a terminal), and whether the two write to the same file.
  bool holdOutput = false;
  bool holdErrors = false;
  bool sameFile = false;
};

// Takes outcomes from any thread and shows them in the order of the messages, so that a run
// on several threads prints what a run on one does (or, unordered, as they finish; each
// output names its input either way). Standard output and standard error are the descriptors
// 1 and 2, written in blocks when they are held (HeldOutput) and at once when not, and every
// write is checked.
class Reporter {
 public:
  explicit Reporter(ReportOptions options);

  // Waits until the message at `index` may be read: the outcomes held back for their turn
  // stay below the window. False once standard output has failed: its output is lost, and
  // no further message is to be read or run.
  bool awaitTurn(std::size_t index);
  // Outcomes of messages, each with its place (Outcome::index); taken over, and `outcomes`
  // left empty (with room for the next ones).
  void complete(std::vector<Outcome> &outcomes);
  // A message the node sent, during its propagation (a Deliver for runMessages): written to
  // its file, or to standard output when its turn has come, else kept as text for its turn.
  void deliver(Outcome &outcome, const std::u16string &terminal, const host::MessageView &message);
  // A line of its own on standard error.
  void note(const std::string &line);
  // Ends the status line, writes the summary (with the messages not run, of the `taken`
  // that the run read), closes standard output and checks that too.
  void finish(std::size_t taken);
  Counts counts() const;

 private:
  void show(Outcome &outcome);
  void writeStats(double elapsed);
  void writeReasons();
  void countReason(const std::string &reason);
  static constexpr std::size_t MOST_REASONS = 64;
  void writeFile(const std::filesystem::path &file, const host::MessageView &message,
                 Outcome::Sent &sent);
  void writeLine(TextSink &out, const std::string &terminal, const std::string &label,
                 const host::MessageView &message);
  void writeOut(const std::string &text);
  void lostOutput(const std::string &failure);
  void line(const std::string &text);
  void logEntry(const std::string &text);
  bool writesLog() const noexcept { return options_.logDescriptor >= 0 && !logFailed_; }
  void clearStatus();
  void drawStatus(bool force);

  ReportOptions options_;
  OutputFile out_;
  OutputFile err_;
  OutputFile log_;
  bool logFailed_ = false;  // a write to the log failed once: it is written no further
  // The information entries by their text, and how many times each came.
  std::map<std::string, std::size_t> informationCounts_;
  HeldOutput heldOut_;
  HeldOutput heldErr_;
  mutable BriefLock mutex_;
  std::condition_variable_any advanced_;
  // A run of outcomes handed on together, with the thread that made them. Runs move between
  // the lists below by splicing, so that nothing is allocated or freed under the lock: a run
  // is made by its thread before the lock, and what was shown goes back to that thread to be
  // freed after it (freeing another thread's memory takes its allocator's lock, where that
  // thread and this one would meet).
  struct HeldRun {
    std::thread::id madeBy;
    std::vector<Outcome> outcomes;
    std::size_t waiting = 0;  // of its outcomes, those not shown yet
  };
  using Runs = std::list<HeldRun>;
  Runs held_;  // the runs with outcomes waiting for their turn
  // The outcome of each message from the next on, or none where that message is not
  // complete yet: waiting_[i] is the message at next_ + i.
  struct Waiting {
    Outcome *outcome = nullptr;
    Runs::iterator run;
  };
  std::deque<Waiting> waiting_;
  std::map<std::thread::id, Runs> toFree_;
  // Written under the lock; read without it by a message that asks whether it is its turn.
  std::atomic<std::size_t> next_{0};
  Counts counts_;
  // Standard output failed once: later messages are counted only. Written under the lock,
  // read without it where a message asks whether it may be read.
  std::atomic<bool> outFailed_{false};
  TimingStats outTimes_, failureTimes_, notSentTimes_;
  // The failures by the node's reason, for the summary; at most MOST_REASONS of them, the
  // rest counted together.
  std::map<std::string, std::size_t> reasons_;
  std::size_t otherReasons_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
  bool statusShown_ = false;
  bool finished_ = false;
};

}  // namespace ostrel::run
