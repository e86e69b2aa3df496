// The host's log, as the interface operations write it.
#pragma once

#include <string_view>

#include "host/host.hpp"

namespace ostrel::host {

// One entry as the operation was handed it; the texts are copied before the call returns.
struct LogEntryView {
  int type;
  std::string_view file;
  int line;
  std::u16string_view messageKey;
  std::u16string_view messageSource;
  int messageNumber;
  std::string_view text;
};

// Keeps the entry and hands it to the sink, if one is set, on the calling thread. Throws
// std::bad_alloc when it cannot be kept.
void writeLog(const LogEntryView &entry);

}  // namespace ostrel::host
