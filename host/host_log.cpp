// The host's log: every entry kept in order, and each handed to an optional sink.
#include "host/host_log.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel::host {

namespace {

using Sink = std::function<void(const LogEntry &)>;

struct Log {
  std::mutex mutex;
  std::vector<LogEntry> entries;
  // Shared so that a writer calls it outside the lock while another thread replaces it.
  std::shared_ptr<const Sink> sink;
};

Log &log() {
  static Log instance;
  return instance;
}

}  // namespace

void writeLog(LogEntry entry) {
  Log &state = log();
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(state.mutex);
    state.entries.push_back(entry);
    sink = state.sink;
  }
  if (sink) (*sink)(entry);
}

std::vector<LogEntry> logEntries() {
  Log &state = log();
  std::lock_guard lock(state.mutex);
  return state.entries;
}

void clearLog() {
  Log &state = log();
  std::lock_guard lock(state.mutex);
  state.entries.clear();
}

void setLogSink(std::function<void(const LogEntry &)> sink) {
  std::shared_ptr<const Sink> shared;
  if (sink) shared = std::make_shared<const Sink>(std::move(sink));
  Log &state = log();
  std::lock_guard lock(state.mutex);
  state.sink.swap(shared);
}

}  // namespace ostrel::host
