// Evaluating messages on worker threads and gathering what each one produced.
#include "tools/run_messages.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "rules/brief_lock.h"
#include "tools/failure_explanation.hpp"
#include "tools/input_error.hpp"
#include "tools/stop_signals.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// A run of messages held as text (JSON lines, standard input) ends once it holds this much,
// and the outcomes of a run are handed on once their output text does: runs are for small
// messages, and a run of large ones would hold them all at once.
constexpr std::size_t RUN_TEXT_BYTES = 1 << 20;

// The message a thread is evaluating: the log sink runs on that thread and learns from it
// which message an entry belongs to.
thread_local Outcome *current = nullptr;

struct CurrentMessage {
  explicit CurrentMessage(Outcome *outcome) { current = outcome; }
  ~CurrentMessage() { current = nullptr; }
  CurrentMessage(const CurrentMessage &) = delete;
  CurrentMessage &operator=(const CurrentMessage &) = delete;
};

std::string typeName(int type) {
  switch (type) {
    case LOG_TYPE_ERROR:
      return "error";
    case LOG_TYPE_INFORMATION:
      return "information";
    default:
      return "type " + std::to_string(type);
  }
}

// The node's search base or filter and where it came from, as --verbose tells it: a template's
// as it was filled for the message.
std::string chosen(const ChosenText &text, const char *element, const char *attribute,
                   const char *templateName) {
  if (text.fromTemplate && text.filled != TEMPLATE_EXPANDED)
    return std::string("not filled (") + templateName + ")";
  const char *source = text.fromTemplate ? templateName : text.fromMessage ? element : attribute;
  return "\"" + text.narrow + "\" (" + source + ")";
}

std::string searchedLine(const SearchTexts &texts) {
  return "search base " +
         chosen(texts.base, "SearchbaseElement", "Searchbase", "SearchbaseTemplate") + ", filter " +
         chosen(texts.filter, "FilterElement", "Filter", "FilterTemplate");
}

const std::size_t ELEMENT_UNITS = static_cast<std::size_t>(ELEMENT_VALUE_CAPACITY);

// The most units a value of the message holds: a warning needs one longer than the node
// reads. The readers bound the depth of the recursion.
std::size_t longestValue(const host::Tree &tree) {
  std::size_t longest = tree.value ? tree.value->size() : 0;
  for (const host::Tree &child : tree.children) longest = std::max(longest, longestValue(child));
  return longest;
}

void badInput(Outcome &outcome, const MessageSource &source, const std::string &what, long line) {
  outcome.route = Outcome::Route::BadInput;
  outcome.error = source.where + (line > 0 ? ":" + std::to_string(line) : "") + ": " + what;
}

// Fills `outcome`, whose place and names are set.
void evaluateOne(host::Node &node, const MessageSource &source, const RunOptions &options,
                 Outcome &outcome) {
  host::Tree input;
  try {
    input = readMessage(source, ReadOptions{options.format, options.maxMessageBytes,
                                            options.maxMessageElements, options.plain});
  } catch (const InputError &error) {
    return badInput(outcome, source, error.what(), error.line);
  } catch (const std::bad_alloc &) {
    return badInput(outcome, source, "too large to read into the memory there is", 0);
  } catch (const std::exception &error) {
    return badInput(outcome, source, std::string("cannot be read: ") + error.what(), 0);
  }
  if (options.pathUse) options.pathUse->record(input);
  // The search texts cost more than reading the message: they are worked out for --verbose,
  // and for the warnings only when a value is long enough to be cut.
  if (options.search && (options.verbose || longestValue(input) > ELEMENT_UNITS)) {
    const SearchTexts texts = searchTextsOf(*options.search, input);
    outcome.notes = cutValueWarnings(texts);
    if (options.verbose) outcome.searchTexts = searchedLine(texts);
  }
  // The runner's tree goes as soon as the host holds the message: a large message is not
  // kept twice while the node copies it once more.
  const host::OwnedMessage message(host::createMessage(input));
  input = host::Tree{};
  if (options.learnFailure)
    outcome.inputResultsChildren =
        resultsChildCount(host::MessageView(message.get()), options.plain.resultsPath);
  const unsigned long searchesBefore = options.searchesOnThread ? options.searchesOnThread() : 0;
  {
    CurrentMessage running(&outcome);
    const auto start = std::chrono::steady_clock::now();
    try {
      // The first host value comes back with every propagation: it tells whose message it is.
      node.evaluate(message.get(), reinterpret_cast<CciHostValue *>(&outcome), nullptr);
      outcome.inNode = std::chrono::steady_clock::now() - start - outcome.delivering;
    } catch (const host::HostException &exception) {
      outcome.error =
          std::string("the host's exception passed through the node: ") + exception.what();
    } catch (const std::exception &exception) {
      outcome.error = std::string("the host failed: ") + exception.what();
    }
  }
  const auto leftOn = [&](std::u16string_view terminal) {
    return std::any_of(outcome.sent.begin(), outcome.sent.end(),
                       [&](const Outcome::Sent &sent) { return sent.terminal == terminal; });
  };
  outcome.route = leftOn(u"failure") ? Outcome::Route::Failure
                  : leftOn(u"out")   ? Outcome::Route::Out
                                     : Outcome::Route::NotSent;
  if (options.searchesOnThread) {
    outcome.searched = options.searchesOnThread() != searchesBefore;
    outcome.fromKeptAnswer = outcome.route == Outcome::Route::Out && !outcome.searched;
  }
  // The node leaves its input message as it was: the texts of a failed lookup come from it.
  if (outcome.route == Outcome::Route::Failure && options.explain && options.search)
    outcome.notes.push_back("failure: " + explainFailure(searchTextsOf(
                                              *options.search, host::messageTree(message.get()))));
}

// Whatever goes wrong with one message stays with it: an exception that left a worker
// thread would end the process.
Outcome runOne(host::Node &node, std::size_t index, MessageSource source,
               const RunOptions &options) {
  Outcome outcome;
  outcome.index = index;
  // The outcome takes the names over: the message is read and run by its text or file alone.
  outcome.label = std::move(source.label);
  outcome.outputStem = std::move(source.outputStem);
  try {
    evaluateOne(node, source, options, outcome);
  } catch (const std::exception &error) {
    Outcome failed;
    failed.index = index;
    failed.label = std::move(outcome.label);
    failed.outputStem = std::move(outcome.outputStem);
    failed.sent = std::move(outcome.sent);
    failed.error = std::string("the run failed: ") + error.what();
    outcome = std::move(failed);
  }
  return outcome;
}

}  // namespace

std::string logLine(const host::LogEntryView &entry) {
  // Made for every message the node logs on: one string, appended to.
  std::string line = "log ";
  line.reserve(64 + entry.file.size() + entry.text.size());
  line += typeName(entry.type);
  line += ' ';
  line += std::to_string(entry.line);
  line += " (";
  line += entry.file;
  line += "): ";
  line += entry.text.empty() ? std::string_view("(no text)") : std::string_view(entry.text);
  return line;
}

std::size_t runMessages(host::Node &node, MessageFeed &feed, const RunOptions &options,
                        const std::function<void(std::vector<Outcome> &)> &complete,
                        const std::function<void(const std::string &)> &stray,
                        const std::function<bool(std::size_t)> &awaitTurn) {
  for (const std::u16string &terminal : options.attached) {
    CciTerminal *handle = node.terminal(terminal);
    if (!handle) throw std::invalid_argument("the node has no output terminal of that name");
    // In place: the message is written out as it is read, with no copy of it made.
    host::attachInPlace(handle, [&options, terminal](CciTerminal *, CciMessage *message,
                                                     CciHostValue *first, CciHostValue *) {
      Outcome *outcome = first ? reinterpret_cast<Outcome *>(first) : current;
      if (!outcome) return;
      // The time it takes to write the message out is the runner's, not the node's.
      const auto start = std::chrono::steady_clock::now();
      try {
        const host::MessageView view(message);
        std::optional<NodeFailure> failure;
        if (options.learnFailure && terminal == FAILURE_TERMINAL_NAME)
          failure = findNodeFailure(view, options.plain.resultsPath, outcome->inputResultsChildren);
        if (failure) outcome->reason = failure->reason;
        options.deliver(
            *outcome, terminal,
            failure && options.hideFailure ? host::MessageView(view, failure->element) : view);
      } catch (const std::exception &error) {
        outcome->sent.push_back(
            {terminal,
             {},
             false,
             outcome->label + ": cannot write the output message: " + error.what()});
      }
      outcome->delivering += std::chrono::steady_clock::now() - start;
    });
  }
  // A batch is told through the sink alone: the host keeps none of its entries, which would
  // grow with its length.
  host::setLogSink(
      [&stray, &options](const host::LogEntryView &entry) {
        if (options.errorsOnly && entry.type == LOG_TYPE_INFORMATION) return;
        if (current) {
          current->log.push_back({entry.type == LOG_TYPE_INFORMATION, logLine(entry)});
        } else {
          stray(logLine(entry));
        }
      },
      false);

  // Messages are taken in runs of consecutive ones: one lock, one wait for their turn and
  // one window for the stop signals per run rather than per message, since a small kept
  // answer takes less time than threads meeting at a lock for each message.
  const std::size_t runLength = std::max<std::size_t>(1, options.runLength);
  BriefLock feedMutex;
  std::size_t fed = 0;
  bool exhausted = false;
  // The next run of messages, each with its place; empty at the end of the feed.
  auto take = [&](std::vector<std::pair<std::size_t, MessageSource>> &run) {
    run.clear();
    std::lock_guard lock(feedMutex);
    if (exhausted) return;
    std::size_t length = runLength;
    if (const auto total = feed.total()) length = std::clamp<std::size_t>(*total - fed, 1, length);
    if (!awaitTurn(fed + length - 1)) {
      exhausted = true;
      return;
    }
    // Between messages, where a stop signal interrupts nothing but the read; after one, the
    // message read is not run.
    const ReadingWindow window;
    std::size_t heldText = 0;
    while (run.size() < length && heldText < RUN_TEXT_BYTES) {
      std::optional<MessageSource> source;
      try {
        if (stopSignal() == 0) source = feed.next();
      } catch (const std::exception &error) {
        source = MessageSource{};
        source->label = source->where = "the input";
        source->fault = std::string("cannot be read: ") + error.what();
      }
      if (!source || stopSignal() != 0) {
        exhausted = true;
        return;
      }
      heldText += source->text.size();
      run.emplace_back(fed++, std::move(*source));
    }
  };
  const unsigned count = std::max(
      1u, std::min<unsigned>(options.threads,
                             static_cast<unsigned>(feed.total().value_or(options.threads))));
  auto work = [&] {
    std::vector<std::pair<std::size_t, MessageSource>> run;
    std::vector<Outcome> done;
    for (take(run); !run.empty(); take(run)) {
      std::size_t heldOutput = 0;
      for (auto &[index, source] : run) {
        done.push_back(runOne(node, index, std::move(source), options));
        for (const Outcome::Sent &sent : done.back().sent) heldOutput += sent.text.size();
        // Handed on at the end of the run, or sooner once they hold much text: the next
        // message may then find its turn and write straight out rather than as a text kept
        // for its turn. A lone thread meets no other at the receiver's lock: it hands each
        // one on at once.
        if (count == 1 || heldOutput >= RUN_TEXT_BYTES) {
          complete(done);
          done.clear();
          heldOutput = 0;
        }
      }
      if (!done.empty()) complete(done);
      done.clear();
    }
  };
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < count; ++i) workers.emplace_back(work);
    work();
  }
  host::setLogSink({});
  return fed;
}

}  // namespace ostrel::run
