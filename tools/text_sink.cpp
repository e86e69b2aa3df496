// Handing a block of text on to a descriptor.
#include "tools/text_sink.hpp"

#include "tools/output_file.hpp"

namespace ostrel::run {

void DescriptorSink::handOn() {
  const std::string failure = OutputFile(descriptor_).write(buffer_);
  buffer_.clear();
  if (!failure.empty()) throw OutputLost(failure);
}

}  // namespace ostrel::run
