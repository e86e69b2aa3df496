// Reads a fuzzer's bytes as the texts and message trees that a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.hpp"

namespace ostrel::fuzz {

// Every read takes bytes from the front; once they run out, reads give zeros and empty texts,
// so that any input decodes to something.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte();
  // A length (below `limit`) and then that many bytes, zeros included.
  std::string bytes(std::size_t limit);
  // A narrow path of up to `limit` bytes, in which a zero byte stands for a full stop (a path
  // is terminated text), or one of a few paths that the targets' trees can satisfy.
  std::string path(std::size_t limit);
  // Wide text of up to `limit` code units: one unit per byte, 0xFF introducing any 16-bit
  // unit (above 0x00FF included), or a word that the trees and paths share.
  std::u16string wideText(std::size_t limit);
  // A message tree of at most `budget` elements.
  host::Tree tree(int budget);

 private:
  host::Tree element(int depth, int &budget);

  const std::uint8_t *data_;
  std::size_t size_;
};

}  // namespace ostrel::fuzz
