// The host's log: every entry kept in order, and each handed to an optional sink.
#include "host/host_log.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::host {

namespace {

using Sink = std::function<void(const LogEntryView &)>;

// The kept entries, their texts one after another in two blocks (narrow and wide) that keep
// their room when the log is cleared: keeping an entry allocates nothing once they have grown,
// as a broker's log buffer takes a line without an allocation of its own for each text.
// logEntries() makes the entries of them.
struct KeptEntry {
  int type;
  int line;
  int messageNumber;
  // Where each text ends in its block; each starts where the one before it ended.
  std::size_t fileEnd, textEnd;                 // in `narrow`: the file, then the text
  std::size_t messageKeyEnd, messageSourceEnd;  // in `wide`: the key, then the source
};

struct KeptLog {
  std::vector<KeptEntry> entries;
  std::string narrow;
  std::u16string wide;

  void keep(const LogEntryView &entry) {
    const std::size_t narrowSize = narrow.size(), wideSize = wide.size();
    try {
      narrow.append(entry.file).append(entry.text);
      wide.append(entry.messageKey).append(entry.messageSource);
      entries.push_back({entry.type, entry.line, entry.messageNumber,
                         narrowSize + entry.file.size(), narrow.size(),
                         wideSize + entry.messageKey.size(), wide.size()});
    } catch (...) {
      // Nothing of a half-kept entry stays.
      narrow.resize(narrowSize);
      wide.resize(wideSize);
      throw;
    }
  }

  std::vector<LogEntry> made() const {
    std::vector<LogEntry> made;
    made.reserve(entries.size());
    std::size_t narrowAt = 0, wideAt = 0;
    for (const KeptEntry &kept : entries) {
      made.push_back({kept.type, narrow.substr(narrowAt, kept.fileEnd - narrowAt), kept.line,
                      wide.substr(wideAt, kept.messageKeyEnd - wideAt),
                      wide.substr(kept.messageKeyEnd, kept.messageSourceEnd - kept.messageKeyEnd),
                      kept.messageNumber,
                      narrow.substr(kept.fileEnd, kept.textEnd - kept.fileEnd)});
      narrowAt = kept.textEnd;
      wideAt = kept.messageSourceEnd;
    }
    return made;
  }

  void clear() {
    entries.clear();
    narrow.clear();
    wide.clear();
  }
};

struct Log {
  std::mutex mutex;
  KeptLog kept;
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

void writeLog(const LogEntryView &entry) {
  Log &state = log();
  thread_local SeenSink seen;
  if (seen.changes != state.changes.load(std::memory_order_acquire)) {
    std::lock_guard lock(state.mutex);
    seen.sink = state.sink;
    seen.keep = state.keep;
    seen.changes = state.changes.load(std::memory_order_relaxed);
  }
  // Kept first: an entry that cannot be kept is not sunk either.
  if (seen.keep) {
    std::lock_guard lock(state.mutex);
    state.kept.keep(entry);
  }
  if (seen.sink) (*seen.sink)(entry);
}

LogEntry ownedEntry(const LogEntryView &entry) {
  return {entry.type,
          std::string(entry.file),
          entry.line,
          std::u16string(entry.messageKey),
          std::u16string(entry.messageSource),
          entry.messageNumber,
          std::string(entry.text)};
}

std::vector<LogEntry> logEntries() {
  Log &state = log();
  std::lock_guard lock(state.mutex);
  return state.kept.made();
}

void clearLog() {
  Log &state = log();
  std::lock_guard lock(state.mutex);
  state.kept.clear();
}

void setLogSink(std::function<void(const LogEntryView &)> sink, bool keep) {
  std::shared_ptr<const Sink> shared;
  if (sink) shared = std::make_shared<const Sink>(std::move(sink));
  Log &state = log();
  std::lock_guard lock(state.mutex);
  state.sink.swap(shared);
  state.keep = keep || !state.sink;
  state.changes.fetch_add(1, std::memory_order_release);
}

}  // namespace ostrel::host
