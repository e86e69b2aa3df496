// What a run shows: output messages, the node's log, errors, progress and the summary.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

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
  std::size_t badInput = 0;     // messages that could not be read
  std::size_t writeErrors = 0;  // output messages that could not be written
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
  // Where the node's whole log goes, a line per entry after its message's label (a descriptor
  // the reporter closes); -1 for none. Without it, and without `verbose`, the information
  // entries are only counted.
  int logDescriptor = -1;
  std::string logName;  // the log file's name, as errors name it
};

// Takes outcomes from any thread and shows them in the order of the messages, so that a run
// on several threads prints what a run on one does. Standard output and standard error are
// the descriptors 1 and 2, written unbuffered, and every write is checked.
class Reporter {
 public:
  explicit Reporter(ReportOptions options);

  // Waits until the message at `index` may be read: the outcomes held back for their turn
  // stay below the window. False once standard output has failed: its output is lost, and
  // no further message is to be read or run.
  bool awaitTurn(std::size_t index);
  void complete(std::size_t index, Outcome outcome);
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
  void writeFile(const std::filesystem::path &file, const host::MessageView &message,
                 Outcome::Sent &sent);
  void writeLine(TextSink &out, const std::string &terminal, const std::string &label,
                 const host::MessageView &message);
  void writeOut(const std::string &text);
  void lostOutput(const std::string &failure);
  void line(const std::string &text);
  void logEntry(const std::string &text);
  void clearStatus();
  void drawStatus(bool force);

  ReportOptions options_;
  OutputFile out_;
  OutputFile err_;
  OutputFile log_;
  bool logFailed_ = false;  // a write to the log failed once: it is written no further
  // The information entries by their text, and how many times each came.
  std::map<std::string, std::size_t> informationCounts_;
  std::string outBuffer_;  // standard output's text on its way, its room kept between messages
  mutable std::mutex mutex_;
  std::condition_variable advanced_;
  std::map<std::size_t, Outcome> waiting_;
  std::size_t next_ = 0;
  Counts counts_;
  bool outFailed_ = false;  // standard output failed once: later messages are counted only
  TimingStats outTimes_, failureTimes_, notSentTimes_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
  bool statusShown_ = false;
  bool finished_ = false;
};

}  // namespace ostrel::run
