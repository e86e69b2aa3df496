// Writing a run's results in message order, and the status line a person watches.
#include "tools/reporter.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/message_json.hpp"
#include "tools/message_xml.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

const char *const PROGRAM = "ostrel-run: ";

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

Reporter::Reporter(const std::vector<MessageSource> &sources, ReportOptions options,
                   std::ostream &out, std::ostream &err)
    : sources_(sources),
      options_(std::move(options)),
      out_(out),
      err_(err),
      waiting_(sources.size()) {}

void Reporter::complete(std::size_t index, Outcome outcome) {
  std::lock_guard lock(mutex_);
  waiting_[index] = std::move(outcome);
  while (next_ < waiting_.size() && waiting_[next_]) {
    show(next_, *waiting_[next_]);
    waiting_[next_].reset();
    ++next_;
  }
  drawStatus(false);
}

void Reporter::note(const std::string &text) {
  std::lock_guard lock(mutex_);
  line(text);
}

void Reporter::show(std::size_t index, Outcome &outcome) {
  const MessageSource &source = sources_[index];
  for (const std::string &entry : outcome.log) line(source.label + ": " + entry);
  for (const Outcome::Sent &sent : outcome.sent) write(source, sent);
  if (!outcome.error.empty())
    line(outcome.route == Outcome::Route::BadInput ? outcome.error
                                                   : source.label + ": " + outcome.error);
  ++counts_.done;
  switch (outcome.route) {
    case Outcome::Route::Out:
      ++counts_.out;
      break;
    case Outcome::Route::Failure:
      ++counts_.failure;
      break;
    case Outcome::Route::NotSent:
      ++counts_.notSent;
      if (outcome.error.empty()) line(source.label + ": not sent: the node propagated nothing");
      break;
    case Outcome::Route::BadInput:
      ++counts_.badInput;
      break;
  }
}

void Reporter::write(const MessageSource &source, const Outcome::Sent &sent) {
  const std::string terminal = terminalName(sent.terminal);
  const auto folder = options_.folders.find(sent.terminal);
  try {
    if (folder == options_.folders.end()) {
      if (options_.format == Format::Xml) {
        out_ << "<!-- " << commentSafe(terminal) << ": " << commentSafe(source.label) << " -->\n"
             << writeXmlMessage(sent.message);
      } else {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["terminal"] = terminal;
        line["input"] = source.label;
        line["message"] = jsonOfMessage(sent.message);
        out_ << line.dump() << '\n';
      }
      out_.flush();
      return;
    }
    const std::filesystem::path file =
        folder->second / (source.outputStem + extensionOf(options_.format));
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (options_.format == Format::Xml) {
      stream << writeXmlMessage(sent.message);
    } else {
      stream << jsonOfMessage(sent.message).dump(2) << '\n';
    }
    stream.close();
    if (!stream) {
      ++counts_.writeErrors;
      line(file.string() + ": cannot write the output message");
    }
  } catch (const std::exception &error) {
    ++counts_.writeErrors;
    line(source.label + ": cannot write the output message: " + error.what());
  }
}

void Reporter::line(const std::string &text) {
  if (statusShown_) err_ << "\r\x1b[K";
  statusShown_ = false;
  err_ << PROGRAM << text << '\n';
  err_.flush();
  drawStatus(true);
}

void Reporter::drawStatus(bool force) {
  if (!options_.progress || next_ >= sources_.size()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  const double elapsed = seconds(now - start_);
  char status[200];
  std::snprintf(status, sizeof status,
                "%zu/%zu  %.1f/s  out %zu  failure %zu  not sent %zu  bad input %zu", counts_.done,
                sources_.size(), elapsed > 0 ? static_cast<double>(counts_.done) / elapsed : 0.0,
                counts_.out, counts_.failure, counts_.notSent, counts_.badInput);
  err_ << "\r\x1b[K" << status;
  err_.flush();
  statusShown_ = true;
}

void Reporter::finish() {
  std::lock_guard lock(mutex_);
  if (statusShown_) err_ << "\r\x1b[K";
  statusShown_ = false;
  const double elapsed = seconds(std::chrono::steady_clock::now() - start_);
  std::ostringstream summary;
  summary.precision(3);
  summary << counts_.done << (counts_.done == 1 ? " message" : " messages") << ": " << counts_.out
          << " out, " << counts_.failure << " failure, " << counts_.notSent << " not sent, "
          << counts_.badInput << " bad input";
  if (counts_.writeErrors > 0) summary << ", " << counts_.writeErrors << " not written";
  summary << " (" << elapsed << " s)";
  err_ << PROGRAM << summary.str() << '\n';
  err_.flush();
}

Counts Reporter::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

}  // namespace ostrel::run
