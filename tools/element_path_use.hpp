// Which of the node's element paths named an element in a run's messages: a path that never
// did is most likely written for another message shape (plain JSON written like the XML
// examples, say), and the node quietly used its attribute instead, or failed every message.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "tools/search_texts.hpp"

namespace ostrel::run {

class ElementPathUse {
 public:
  // The paths that the node reads with these settings: SearchbaseElement and FilterElement
  // where no template wins over them, and each placeholder of each template.
  explicit ElementPathUse(const SearchSettings &settings);

  // Notes which paths name an element in `message`; from any thread.
  void record(const host::Tree &message);

  // After the run, a line for each path that named no element in any message recorded:
  // "FilterElement Root.Query.Filter named no element in any of 200 messages; the Filter
  // attribute was used". None when no message was recorded.
  std::vector<std::string> notes() const;

 private:
  struct Path {
    std::string narrow;   // as the node walks it
    std::string named;    // "FilterElement Root.Query.Filter", as the note names it
    std::string outcome;  // what the node did where it named nothing
    std::atomic<bool> found{false};
  };
  std::vector<std::unique_ptr<Path>> paths_;
  std::atomic<std::size_t> messages_{0};
};

}  // namespace ostrel::run
