// The host's log: every entry kept in order, and each handed to an optional sink.
#include "host/host_log.hpp"

#include <atomic>
#include <cstdint>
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
  bool keep = true;
  // Counts the changes of the sink: a writer takes the lock only when it changed since the
  // writer's last entry, since every message writes one and threads would meet at the lock.
  std::atomic<std::uint64_t> changes{0};
};

Log &log() {
  static Log instance;
  return instance;
}

// What the calling thread last saw of the sink.
struct SeenSink {
  std::uint64_t changes = ~std::uint64_t{0};
  std::shared_ptr<const Sink> sink;
  bool keep = true;
};

}  // namespace

void writeLog(LogEntry entry) {
  Log &state = log();
  thread_local SeenSink seen;
  if (seen.changes != state.changes.load(std::memory_order_acquire)) {
    std::lock_guard lock(state.mutex);
    seen.sink = state.sink;
    seen.keep = state.keep;
    seen.changes = state.changes.load(std::memory_order_relaxed);
  }
  // The kept record takes the entry over unless a sink still needs it: a broker hands its
  // sink the entry it was given, and copying it here would be this host's cost alone.
  if (seen.keep) {
    std::lock_guard lock(state.mutex);
    if (seen.sink) {
      state.entries.push_back(entry);
    } else {
      state.entries.push_back(std::move(entry));
    }
  }
  if (seen.sink) (*seen.sink)(entry);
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

void setLogSink(std::function<void(const LogEntry &)> sink, bool keep) {
  std::shared_ptr<const Sink> shared;
  if (sink) shared = std::make_shared<const Sink>(std::move(sink));
  Log &state = log();
  std::lock_guard lock(state.mutex);
  state.sink.swap(shared);
  state.keep = keep || !state.sink;
  state.changes.fetch_add(1, std::memory_order_release);
}

}  // namespace ostrel::host
