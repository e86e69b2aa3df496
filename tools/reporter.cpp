// Writing a run's results in message order (or as they finish), and the status line a person
// watches.
#include "tools/reporter.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/json_text.hpp"
#include "tools/message_json.hpp"
#include "tools/message_plain_json.hpp"
#include "tools/message_xml.hpp"
#include "tools/text_sink.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

const char *const PROGRAM = "ostrel-run: ";
const char *const CLEAR_LINE = "\r\x1b[K";
// The longest that held text waits while messages keep coming.
constexpr std::chrono::milliseconds HOLD_AT_MOST{100};

// An XML comment may not hold "--": a space goes between two dashes, as the text is appended.
void appendCommentSafe(std::string &out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t pair = text.find("--", at);
    if (pair == std::string_view::npos) {
      out.append(text.data() + at, text.size() - at);
      return;
    }
    out.append(text.data() + at, pair + 1 - at);
    out += ' ';
    at = pair + 1;
  }
}

std::string terminalName(const std::u16string &terminal) {
  return isWellFormed(terminal) ? toUtf8(terminal) : "(unnamed)";
}

double seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// "7 s", "3 min 20 s", "2 h 5 min": as a person reads the time left.
std::string timeLeftText(double left) {
  const long long whole = static_cast<long long>(left + 0.5);
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

Reporter::Reporter(ReportOptions options)
    : options_(std::move(options)),
      out_(options_.standardOutputClosed ? -1 : STDOUT_FILENO),
      err_(STDERR_FILENO),
      log_(options_.logDescriptor),
      heldOut_(out_, options_.holdOutput),
      heldErr_(err_, options_.holdErrors) {
  if (options_.sameFile) {
    heldOut_.shareFileWith(&heldErr_);
    heldErr_.shareFileWith(&heldOut_);
  }
}

bool Reporter::awaitTurn(std::size_t index) {
  const auto mayRead = [&] { return outFailed_ || index < next_ + options_.window; };
  // Mostly it may: then without the lock, which the threads showing their outcomes hold.
  if (mayRead()) return !outFailed_;
  std::unique_lock lock(mutex_);
  advanced_.wait(lock, mayRead);
  return !outFailed_;
}

void Reporter::complete(std::vector<Outcome> &outcomes) {
  // The runs that came back to this thread, emptied but with their room: each run is made
  // from one of them, and the caller's vector takes that room back, so that a long batch
  // allocates no run and no vector for its outcomes.
  thread_local Runs spare;
  const std::thread::id self = std::this_thread::get_id();
  Runs run;
  if (spare.empty()) {
    run.emplace_back();
  } else {
    run.splice(run.end(), spare, spare.begin());
  }
  const Runs::iterator made = run.begin();
  made->madeBy = self;
  made->waiting = 0;
  made->outcomes.swap(outcomes);
  Runs shownRuns;
  {
    std::lock_guard lock(mutex_);
    if (auto held = toFree_.find(self); held != toFree_.end()) shownRuns.swap(held->second);
    std::size_t next = next_.load(std::memory_order_relaxed);
    const std::size_t before = next;
    const auto shown = [&] {
      ++next;
      if (!waiting_.empty()) waiting_.pop_front();
    };
    for (Outcome &outcome : made->outcomes) {
      if (options_.unordered || outcome.index == next) {
        // Its turn (or, unordered, at once): shown without a stay among the waiting.
        show(outcome);
        shown();
      } else {
        const std::size_t ahead = outcome.index - next;
        if (waiting_.size() <= ahead) waiting_.resize(ahead + 1);
        waiting_[ahead] = Waiting{&outcome, made};
        ++made->waiting;
      }
    }
    if (made->waiting > 0) held_.splice(held_.end(), run, made);
    while (!waiting_.empty() && waiting_.front().outcome != nullptr) {
      const Runs::iterator from = waiting_.front().run;
      show(*waiting_.front().outcome);
      shown();
      if (--from->waiting == 0) {
        Runs &owner = from->madeBy == self ? shownRuns : toFree_[from->madeBy];
        owner.splice(owner.end(), held_, from);
      }
    }
    next_.store(next, std::memory_order_relaxed);
    if (next != before) advanced_.notify_all();
    // A run whose messages come slowly still shows each one soon after it is done.
    if (std::string failure = heldOut_.handOnOlderThan(HOLD_AT_MOST); !failure.empty())
      lostOutput(failure);
    (void)heldErr_.handOnOlderThan(HOLD_AT_MOST);
    drawStatus(false);
  }
  // What was shown is freed here, by the thread that made it, after the lock.
  shownRuns.splice(shownRuns.end(), run);
  for (HeldRun &shown : shownRuns) shown.outcomes.clear();
  spare.splice(spare.end(), shownRuns);
}

void Reporter::note(const std::string &text) {
  std::lock_guard lock(mutex_);
  line(text);
}

// What a message sent comes first, then the node's log entries on it: the entry "Message
// propagated" tells of the message above it.
void Reporter::show(Outcome &outcome) {
  for (const Outcome::Sent &sent : outcome.sent) {
    if (!sent.failure.empty()) {
      ++counts_.writeErrors;
      line(sent.failure);
    } else if (sent.pending) {
      writeOut(sent.text);
    }
  }
  // An error is told as it comes; an information entry ("Message propagated", once for every
  // message) would bury the rest, so it is counted, and told one by one only when asked.
  for (const Outcome::LogLine &entry : outcome.log) {
    if (entry.information) ++informationCounts_[entry.text];
    // The labelled line only where it goes: a log file, or standard error.
    const bool told = !entry.information || options_.verbose;
    if (!told && !writesLog()) continue;
    const std::string labelled = outcome.label + ": " + entry.text;
    logEntry(labelled);
    if (told) line(labelled);
  }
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
      countReason(outcome.reason);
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
  if (outcome.searched) ++counts_.searched;
  if (outcome.fromKeptAnswer) ++counts_.fromKeptAnswer;
  if (options_.verbose && outcome.route != Outcome::Route::BadInput)
    line(outcome.label +
         ": ran: " + (outcome.searchTexts.empty() ? "" : outcome.searchTexts + "; ") +
         durationText(inNode) + " in the node, " + route +
         (outcome.fromKeptAnswer ? ", answered from a kept answer" : ""));
}

void Reporter::lostOutput(const std::string &failure) {
  ++counts_.writeErrors;
  outFailed_ = true;
  heldOut_.drop();
  advanced_.notify_all();
  line("standard output: " + failure +
       "; no further message is run, and those running are "
       "not written");
}

void Reporter::writeOut(const std::string &text) {
  if (outFailed_) {
    ++counts_.writeErrors;
    return;
  }
  // The status line shares the terminal: it goes before the message comes.
  if (options_.sharedTerminal) clearStatus();
  if (const std::string failure = heldOut_.put(text); !failure.empty()) lostOutput(failure);
}

// One message on standard output: XML after a comment that names it, JSON as one line.
void Reporter::writeLine(TextSink &out, const std::string &terminal, const std::string &label,
                         const host::MessageView &message) {
  if (options_.format == Format::Xml) {
    std::string &text = out.buffer();
    text += "<!-- ";
    appendCommentSafe(text, terminal);
    text += ": ";
    appendCommentSafe(text, label);
    text += " -->\n";
    writeXmlMessage(out, message);
    return;
  }
  // The JSON forms differ in how an input name that is not UTF-8 shows, as they always have.
  const NotUtf8 notUtf8 = options_.format == Format::Json ? NotUtf8::Replaced : NotUtf8::Escaped;
  out.put("{\"terminal\":");
  appendJsonString(out.buffer(), terminal, notUtf8);
  out.put(",\"input\":");
  appendJsonString(out.buffer(), label, notUtf8);
  out.put(",\"message\":");
  if (options_.format == Format::Json) {
    writeJsonMessage(out, message);
  } else {
    writePlainJsonMessage(out, message, options_.plain);
  }
  out.put("}\n");
}

// Runs without the lock, so threads can write their files at the same time. A failure is only
// stored in sent; show counts and prints it in message order.
void Reporter::writeFile(const std::filesystem::path &file, const host::MessageView &message,
                         Outcome::Sent &sent) {
  WholeFile whole(file);
  std::string failure = whole.openFailure();
  if (failure.empty()) {
    // Each worker thread keeps the room its buffer grew to.
    thread_local std::string buffer;
    FileSink out(whole.output(), &buffer);
    try {
      if (options_.format == Format::Xml) {
        writeXmlMessage(out, message);
      } else if (options_.format == Format::Json) {
        writeJsonMessage(out, message, 2);
        out.put('\n');
      } else {
        writePlainJsonMessage(out, message, options_.plain, 2);
        out.put('\n');
      }
      // finish has to precede commit, which closes the descriptor. If a write throws before that,
      // whole is destroyed uncommitted and removes its temporary file.
      out.finish();
      failure = whole.commit();
    } catch (const OutputLost &lost) {
      failure = lost.what();
    }
  }
  if (!failure.empty())
    sent.failure = file.string() + ": cannot write the output message: " + failure;
}

void Reporter::deliver(Outcome &outcome, const std::u16string &terminal,
                       const host::MessageView &message) {
  Outcome::Sent &sent = outcome.sent.emplace_back();
  sent.terminal = terminal;
  try {
    if (const auto folder = options_.folders.find(terminal); folder != options_.folders.end()) {
      writeFile(folder->second / (outcome.outputStem + extensionOf(options_.format)), message,
                sent);
      return;
    }
    const std::string name = terminalName(terminal);
    // In its turn (or at once, unordered) the message goes straight to standard output. Only
    // the message whose turn it is can find its place equal to the next, without the lock,
    // and it keeps its turn until it is complete. Its text is made outside the lock, which
    // is taken only to hand the text on: at the end, or at its first full block, from where
    // a large message is written out under the lock as it is made, never standing whole in
    // memory and never split by another's text.
    if (options_.unordered || outcome.index == next_.load(std::memory_order_relaxed)) {
      thread_local std::string buffer;
      std::unique_lock lock(mutex_, std::defer_lock);
      bool dropped = false;
      HandingSink out(&buffer, [&](std::string &text) {
        if (!lock.owns_lock()) {
          lock.lock();
          if (outFailed_) {
            ++counts_.writeErrors;
            dropped = true;
          } else if (options_.sharedTerminal) {
            clearStatus();
          }
        }
        if (!dropped) {
          if (std::string failure = heldOut_.put(text); !failure.empty()) throw OutputLost(failure);
        }
        text.clear();
      });
      try {
        writeLine(out, name, outcome.label, message);
        out.finish();
      } catch (const OutputLost &lost) {
        if (!lock.owns_lock()) lock.lock();
        lostOutput(lost.what());
      }
      return;
    }
    StringSink text;
    writeLine(text, name, outcome.label, message);
    sent.text = text.take();
    sent.pending = true;
  } catch (const std::exception &error) {
    sent.failure = outcome.label + ": cannot write the output message: " + error.what();
  }
}

void Reporter::logEntry(const std::string &text) {
  if (!writesLog()) return;
  if (const std::string failure = log_.write(printableLine(text) + "\n"); !failure.empty()) {
    logFailed_ = true;
    ++counts_.writeErrors;
    line(options_.logName + ": cannot write the log: " + failure + "; it is written no further");
  }
}

void Reporter::clearStatus() {
  if (statusShown_) (void)heldErr_.put(CLEAR_LINE);
  statusShown_ = false;
}

// Standard error is where a failure is told: when it fails too, nothing is left to tell it
// on, and the exit status still says so.
void Reporter::line(const std::string &text) {
  clearStatus();
  (void)heldErr_.put(PROGRAM + printableLine(text) + "\n");
  drawStatus(true);
}

void Reporter::drawStatus(bool force) {
  if (!options_.progress || finished_ || (options_.total && next_ >= *options_.total)) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  const double elapsed = seconds(now - start_);
  const double rate = elapsed > 0 ? static_cast<double>(counts_.done) / elapsed : 0.0;
  std::string total;
  if (options_.total) {
    total = "/" + std::to_string(*options_.total);
    // The time left at the rate so far, once there is a rate to tell it by.
    if (rate > 0 && *options_.total > counts_.done)
      total +=
          "  " + timeLeftText(static_cast<double>(*options_.total - counts_.done) / rate) + " left";
  }
  char status[240];
  std::snprintf(status, sizeof status,
                "%zu%s  %.1f/s  out %zu  failure %zu  not sent %zu  bad input %zu", counts_.done,
                total.c_str(), rate, counts_.out, counts_.failure, counts_.notSent,
                counts_.badInput);
  (void)heldErr_.put(CLEAR_LINE + std::string(status));
  statusShown_ = true;
}

void Reporter::finish(std::size_t taken) {
  std::lock_guard lock(mutex_);
  clearStatus();
  finished_ = true;
  if (!outFailed_) {
    if (std::string failure = heldOut_.handOn(); !failure.empty()) {
      lostOutput(failure);
    } else if (failure = out_.close(); !failure.empty()) {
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
  (void)heldErr_.put(PROGRAM + summary.str() + "\n");
  writeReasons();
  for (const auto &[text, count] : informationCounts_)
    (void)heldErr_.put(PROGRAM + std::to_string(count) + (count == 1 ? " time: " : " times: ") +
                       printableLine(text) + "\n");
  if (options_.logDescriptor >= 0) {
    if (const std::string failure = log_.close(); !failure.empty() && !logFailed_) {
      ++counts_.writeErrors;
      (void)heldErr_.put(
          PROGRAM + printableLine(options_.logName + ": cannot write the log: " + failure) + "\n");
    }
  }
  if (options_.stats) writeStats(elapsed);
  (void)heldErr_.handOn();
}

void Reporter::countReason(const std::string &reason) {
  if (reason.empty()) return;
  if (const auto known = reasons_.find(reason); known != reasons_.end()) {
    ++known->second;
  } else if (reasons_.size() < MOST_REASONS) {
    reasons_.emplace(reason, 1);
  } else {
    ++otherReasons_;
  }
}

// Below the summary: the failures grouped by the node's reason, the most frequent first.
void Reporter::writeReasons() {
  std::vector<std::pair<std::size_t, std::string>> counted;
  for (const auto &[reason, count] : reasons_) counted.emplace_back(count, reason);
  std::stable_sort(counted.begin(), counted.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  for (const auto &[count, reason] : counted)
    (void)heldErr_.put(PROGRAM + std::to_string(count) + " failure: " + printableLine(reason) +
                       "\n");
  if (otherReasons_ > 0)
    (void)heldErr_.put(PROGRAM + std::to_string(otherReasons_) + " failure: for other reasons\n");
}

// Below the summary: the rate of the whole run, and per terminal the time each message spent
// in the node's evaluate, which is what Timeout and KeepConnections are sized by.
void Reporter::writeStats(double elapsed) {
  std::ostringstream rate;
  rate.setf(std::ios::fixed);
  rate.precision(1);
  rate << "stats: " << (elapsed > 0 ? static_cast<double>(counts_.done) / elapsed : 0.0)
       << " messages/s";
  (void)heldErr_.put(PROGRAM + rate.str() + "\n");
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
    (void)heldErr_.put(PROGRAM + text + "\n");
  }
  // How many asked the directory, and how many the node's kept answers served instead.
  if (options_.countsSearches)
    (void)heldErr_.put(std::string(PROGRAM) +
                       "stats: answers: " + std::to_string(counts_.searched) + " searched, " +
                       std::to_string(counts_.fromKeptAnswer) + " from kept answers\n");
}

// The copy is made under the lock, so its numbers belong together.
Counts Reporter::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace ostrel::run
