// The journal: a record of every interface call, kept while it is switched on.
#include <atomic>
#include <mutex>
#include <vector>

#include "host/call_record.hpp"
#include "host/text_buffers.hpp"

namespace ostrel::host {

namespace {

struct Journal {
  std::mutex mutex;
  std::vector<JournalEntry> entries;
};

Journal &journalState() {
  static Journal instance;
  return instance;
}

}  // namespace

std::atomic<bool> detail::journalOn{false};

void setJournaling(bool on) { detail::journalOn.store(on, std::memory_order_release); }

void appendJournal(Operation operation, const void *handle, std::u16string_view text,
                   int rc) noexcept {
  Journal &state = journalState();
  try {
    JournalEntry entry{operation, handle, std::u16string(text), rc};
    std::lock_guard lock(state.mutex);
    state.entries.push_back(std::move(entry));
  } catch (...) {
    // A journal short of memory loses the entry rather than failing the call it records.
  }
}

void appendJournal(Operation operation, const void *handle, std::string_view narrowText,
                   int rc) noexcept {
  try {
    appendJournal(operation, handle, widen(narrowText), rc);
  } catch (...) {
  }
}

std::vector<JournalEntry> journal() {
  Journal &state = journalState();
  std::lock_guard lock(state.mutex);
  return state.entries;
}

void clearJournal() {
  Journal &state = journalState();
  std::lock_guard lock(state.mutex);
  state.entries.clear();
}

}  // namespace ostrel::host
