// Evaluating messages on worker threads and gathering what each one produced.
#include "tools/run_messages.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "tools/input_error.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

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

std::string printable(const std::u16string &text) {
  return isWellFormed(text) ? toUtf8(text) : "(not UTF-16 text)";
}

Outcome runOne(host::Node &node, const MessageSource &source, Format format) {
  Outcome outcome;
  host::Tree input;
  try {
    input = readMessage(source, format);
  } catch (const InputError &error) {
    outcome.route = Outcome::Route::BadInput;
    outcome.error = source.where + (error.line > 0 ? ":" + std::to_string(error.line) : "") + ": " +
                    error.what();
    return outcome;
  }
  {
    CurrentMessage running(&outcome);
    try {
      // The first host value comes back with every propagation: it tells whose message it is.
      node.evaluate(input, reinterpret_cast<CciHostValue *>(&outcome), nullptr);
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
  return outcome;
}

}  // namespace

std::string logLine(const host::LogEntry &entry) {
  return typeName(entry.type) + " " + entry.file + ":" + std::to_string(entry.line) + " " +
         printable(entry.messageSource) + ": " + (entry.text.empty() ? "(no text)" : entry.text);
}

void runMessages(host::Node &node, const std::vector<MessageSource> &sources,
                 const RunOptions &options,
                 const std::function<void(std::size_t, Outcome)> &complete,
                 const std::function<void(const std::string &)> &stray) {
  for (const std::u16string &terminal : options.attached) {
    node.attach(terminal, [](const host::Delivery &delivery) {
      Outcome *outcome = delivery.first ? reinterpret_cast<Outcome *>(delivery.first) : current;
      if (outcome) outcome->sent.push_back({delivery.terminalName, delivery.message});
    });
  }
  host::setLogSink([&stray, &options](const host::LogEntry &entry) {
    if (options.errorsOnly && entry.type == LOG_TYPE_INFORMATION) return;
    if (current) {
      current->log.push_back(logLine(entry));
    } else {
      stray(logLine(entry));
    }
  });

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t index = next++; index < sources.size(); index = next++)
      complete(index, runOne(node, sources[index], options.format));
  };
  const unsigned count =
      std::max(1u, std::min<unsigned>(options.threads, static_cast<unsigned>(sources.size())));
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 1; i < count; ++i) workers.emplace_back(work);
    work();
  }
  host::setLogSink({});
}

}  // namespace ostrel::run
