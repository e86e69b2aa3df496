// Handing a block of text on to an output file.
#include "tools/text_sink.hpp"

#include "tools/output_file.hpp"

namespace ostrel::run {

void FileSink::handOn() {
  const std::string failure = file_.write(buffer_);
  buffer_.clear();
  if (!failure.empty()) throw OutputLost(failure);
}

}  // namespace ostrel::run
