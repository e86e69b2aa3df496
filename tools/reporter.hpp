// What a run shows: output messages, the node's log, errors, progress and the summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/message_source.hpp"
#include "tools/run_messages.hpp"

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
  bool progress = false;  // a status line on standard error, for a terminal
};

// Takes outcomes from any thread and shows them in the order of the messages, so that a run
// on several threads prints what a run on one does.
class Reporter {
 public:
  Reporter(const std::vector<MessageSource> &sources, ReportOptions options, std::ostream &out,
           std::ostream &err);

  void complete(std::size_t index, Outcome outcome);
  // A line of its own on standard error.
  void note(const std::string &line);
  // Ends the status line and writes the summary.
  void finish();
  Counts counts() const;

 private:
  void show(std::size_t index, Outcome &outcome);
  void write(const MessageSource &source, const Outcome::Sent &sent);
  void line(const std::string &text);
  void drawStatus(bool force);

  const std::vector<MessageSource> &sources_;
  ReportOptions options_;
  std::ostream &out_;
  std::ostream &err_;
  mutable std::mutex mutex_;
  std::vector<std::optional<Outcome>> waiting_;
  std::size_t next_ = 0;
  Counts counts_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_{};
  bool statusShown_ = false;
};

}  // namespace ostrel::run
