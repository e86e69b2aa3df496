// Writing a run's results in message order, and the status line a person watches.
#include "tools/reporter.hpp"

#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tools/message_json.hpp"
#include "tools/message_plain_json.hpp"
#include "tools/message_xml.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

const char *const PROGRAM = "ostrel-run: ";
const char *const CLEAR_LINE = "\r\x1b[K";

// An XML comment may not hold "--".
std::string commentSafe(std::string text) {
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at))
    text.replace(at, 2, "- -");
  return text;
}

std::string terminalName(const std::u16string &terminal) {
  return isWellFormed(terminal) ? toUtf8(terminal) : "(unnamed)";
}

double seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

Reporter::Reporter(ReportOptions options)
    : options_(std::move(options)),
      out_(options_.standardOutputClosed ? -1 : STDOUT_FILENO),
      err_(STDERR_FILENO) {}

bool Reporter::awaitTurn(std::size_t index) {
  std::unique_lock lock(mutex_);
  advanced_.wait(lock, [&] { return outFailed_ || index < next_ + options_.window; });
  return !outFailed_;
}

void Reporter::complete(std::size_t index, Outcome outcome) {
  std::lock_guard lock(mutex_);
  waiting_.emplace(index, std::move(outcome));
  const std::size_t before = next_;
  for (auto first = waiting_.begin(); first != waiting_.end() && first->first == next_;
       first = waiting_.begin()) {
    show(first->second);
    waiting_.erase(first);
    ++next_;
  }
  if (next_ != before) advanced_.notify_all();
  drawStatus(false);
}

void Reporter::note(const std::string &text) {
  std::lock_guard lock(mutex_);
  line(text);
}

// What a message sent comes first, then the node's log entries on it: the entry "Message
// propagated" tells of the message above it.
void Reporter::show(Outcome &outcome) {
  for (const Outcome::Sent &sent : outcome.sent) write(outcome, sent);
  for (const std::string &entry : outcome.log) line(outcome.label + ": " + entry);
  for (const std::string &remark : outcome.notes) line(outcome.label + ": " + remark);
  if (!outcome.error.empty())
    line(outcome.route == Outcome::Route::BadInput ? outcome.error
                                                   : outcome.label + ": " + outcome.error);
  ++counts_.done;
  const std::chrono::nanoseconds inNode =
      std::chrono::duration_cast<std::chrono::nanoseconds>(outcome.inNode);
  const char *route = "";
  switch (outcome.route) {
    case Outcome::Route::Out:
      ++counts_.out;
      outTimes_.add(inNode);
      route = "left on out";
      break;
    case Outcome::Route::Failure:
      ++counts_.failure;
      failureTimes_.add(inNode);
      route = "left on failure";
      break;
    case Outcome::Route::NotSent:
      ++counts_.notSent;
      if (outcome.error.empty()) {
        notSentTimes_.add(inNode);
        line(outcome.label + ": not sent: the node propagated nothing");
      }
      route = "not sent";
      break;
    case Outcome::Route::BadInput:
      ++counts_.badInput;
      break;
  }
  if (options_.verbose && outcome.route != Outcome::Route::BadInput)
    line(outcome.label + ": ran: " + (outcome.searched.empty() ? "" : outcome.searched + "; ") +
         durationText(inNode) + " in the node, " + route);
}

void Reporter::writeOut(const std::string &text) {
  if (outFailed_) {
    ++counts_.writeErrors;
    return;
  }
  // The status line shares the terminal: it goes before the message comes.
  if (options_.sharedTerminal) clearStatus();
  if (const std::string failure = out_.write(text); !failure.empty()) {
    ++counts_.writeErrors;
    outFailed_ = true;
    advanced_.notify_all();
    line("standard output: " + failure +
         "; no further message is run, and those running are "
         "not written");
  }
}

void Reporter::write(const Outcome &outcome, const Outcome::Sent &sent) {
  const std::string terminal = terminalName(sent.terminal);
  const auto folder = options_.folders.find(sent.terminal);
  try {
    if (folder == options_.folders.end()) {
      if (options_.format == Format::Xml) {
        writeOut("<!-- " + commentSafe(terminal) + ": " + commentSafe(outcome.label) + " -->\n" +
                 writeXmlMessage(sent.message));
      } else if (options_.format == Format::Json) {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["terminal"] = terminal;
        line["input"] = outcome.label;
        line["message"] = jsonOfMessage(sent.message);
        writeOut(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                 "\n");
      } else {
        std::ostringstream line;
        line << "{\"terminal\":" << jsonString(terminal)
             << ",\"input\":" << jsonString(outcome.label) << ",\"message\":";
        writePlainJsonMessage(line, sent.message, options_.plain);
        line << "}\n";
        writeOut(line.str());
      }
      return;
    }
    const std::filesystem::path file =
        folder->second / (outcome.outputStem + extensionOf(options_.format));
    std::string text;
    if (options_.format == Format::Xml) {
      text = writeXmlMessage(sent.message);
    } else if (options_.format == Format::Json) {
      text = jsonOfMessage(sent.message).dump(2) + "\n";
    } else {
      std::ostringstream plain;
      writePlainJsonMessage(plain, sent.message, options_.plain, 2);
      plain << '\n';
      text = plain.str();
    }
    if (const std::string failure = writeWholeFile(file, text); !failure.empty()) {
      ++counts_.writeErrors;
      line(file.string() + ": cannot write the output message: " + failure);
    }
  } catch (const std::exception &error) {
    ++counts_.writeErrors;
    line(outcome.label + ": cannot write the output message: " + error.what());
  }
}

void Reporter::clearStatus() {
  if (statusShown_) (void)err_.write(CLEAR_LINE);
  statusShown_ = false;
}

// Standard error is where a failure is told: when it fails too, nothing is left to tell it
// on, and the exit status still says so.
void Reporter::line(const std::string &text) {
  clearStatus();
  (void)err_.write(PROGRAM + printableLine(text) + "\n");
  drawStatus(true);
}

void Reporter::drawStatus(bool force) {
  if (!options_.progress || finished_ || (options_.total && next_ >= *options_.total)) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  const double elapsed = seconds(now - start_);
  const std::string total = options_.total ? "/" + std::to_string(*options_.total) : "";
  char status[240];
  std::snprintf(status, sizeof status,
                "%zu%s  %.1f/s  out %zu  failure %zu  not sent %zu  bad input %zu", counts_.done,
                total.c_str(), elapsed > 0 ? static_cast<double>(counts_.done) / elapsed : 0.0,
                counts_.out, counts_.failure, counts_.notSent, counts_.badInput);
  (void)err_.write(CLEAR_LINE + std::string(status));
  statusShown_ = true;
}

void Reporter::finish(std::size_t taken) {
  std::lock_guard lock(mutex_);
  clearStatus();
  finished_ = true;
  if (!outFailed_) {
    if (const std::string failure = out_.close(); !failure.empty()) {
      ++counts_.writeErrors;
      line("standard output: " + failure + "; what was written may be lost");
    }
  }
  const double elapsed = seconds(std::chrono::steady_clock::now() - start_);
  std::ostringstream summary;
  summary.precision(3);
  summary << counts_.done << (counts_.done == 1 ? " message" : " messages") << ": " << counts_.out
          << " out, " << counts_.failure << " failure, " << counts_.notSent << " not sent, "
          << counts_.badInput << " bad input";
  if (counts_.writeErrors > 0) summary << ", " << counts_.writeErrors << " not written";
  if (outFailed_) {
    if (!options_.total) {
      summary << ", the rest of the input not run";
    } else if (*options_.total > taken) {
      summary << ", " << *options_.total - taken << " not run";
    }
  }
  summary << " (" << elapsed << " s)";
  (void)err_.write(PROGRAM + summary.str() + "\n");
  if (options_.stats) writeStats(elapsed);
}

// Below the summary: the rate of the whole run, and per terminal the time each message spent
// in the node's evaluate, which is what Timeout and KeepConnections are sized by.
void Reporter::writeStats(double elapsed) {
  std::ostringstream rate;
  rate.setf(std::ios::fixed);
  rate.precision(1);
  rate << "stats: " << (elapsed > 0 ? static_cast<double>(counts_.done) / elapsed : 0.0)
       << " messages/s";
  (void)err_.write(PROGRAM + rate.str() + "\n");
  const std::pair<const char *, const TimingStats *> terminals[] = {
      {"out", &outTimes_}, {"failure", &failureTimes_}, {"not sent", &notSentTimes_}};
  for (const auto &[terminal, times] : terminals) {
    if (times == &notSentTimes_ && times->count() == 0) continue;
    std::string text = std::string("stats: ") + terminal + ", " + std::to_string(times->count()) +
                       (times->count() == 1 ? " message" : " messages");
    if (times->count() > 0) {
      text += " in the node: p50 " + durationText(times->percentile(0.50)) + ", p90 " +
              durationText(times->percentile(0.90)) + ", p99 " +
              durationText(times->percentile(0.99)) + ", max " + durationText(times->max());
    }
    (void)err_.write(PROGRAM + text + "\n");
  }
}

Counts Reporter::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace ostrel::run
