// Fuzz target: the UTF-8 decoder and encoder. What decodes is well-formed UTF-16 and encodes
// back to the same bytes; what any UTF-16 encodes to decodes again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "text/free_deleter.h"
#include "text/utf8_decoding.h"
#include "text/utf8_encoding.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool isHigh(CciChar unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(CciChar unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // An empty input may come as a null pointer.
  const char *bytes = size == 0 ? "" : reinterpret_cast<const char *>(data);
  // Exactly `size` units of room, so that AddressSanitizer sees any write past the bound.
  std::vector<CciChar> units(size == 0 ? 1 : size);
  std::size_t count = 0;
  if (ostrel::decodeUtf8(bytes, size, units.data(), &count)) {
    check(count <= size);
    for (std::size_t i = 0; i < count; ++i) {
      if (isHigh(units[i])) {
        check(i + 1 < count && isLow(units[i + 1]));
        ++i;
      } else {
        check(!isLow(units[i]));
      }
    }
    // Up to the first zero, which ends a text for the encoder.
    std::size_t text = 0;
    while (text < count && units[text] != 0) ++text;
    std::vector<CciChar> terminated(units.begin(), units.begin() + text);
    terminated.push_back(0);
    std::unique_ptr<char, ostrel::FreeDeleter> again(ostrel::toUtf8Copy(terminated.data()));
    check(again != nullptr);
    std::size_t prefix = strnlen(bytes, size);
    check(std::strlen(again.get()) == prefix && std::memcmp(again.get(), bytes, prefix) == 0);
  }

  // The bytes as UTF-16, two per unit, up to the first zero unit.
  std::vector<CciChar> wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    CciChar unit = static_cast<CciChar>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    wide.push_back(unit);
  }
  wide.push_back(0);
  std::unique_ptr<char, ostrel::FreeDeleter> encoded(ostrel::toUtf8Copy(wide.data()));
  check(encoded != nullptr);
  std::size_t length = std::strlen(encoded.get());
  std::vector<CciChar> decoded(length + 1);
  check(ostrel::decodeUtf8(encoded.get(), length, decoded.data(), &count));
  // Every unit comes back, but a lone surrogate as U+FFFD.
  std::size_t at = 0;
  for (std::size_t i = 0; wide[i] != 0; ++i, ++at) {
    check(at < count);
    if (isHigh(wide[i]) && isLow(wide[i + 1])) {
      check(decoded[at] == wide[i] && decoded[at + 1] == wide[i + 1]);
      ++i;
      ++at;
    } else if (isHigh(wide[i]) || isLow(wide[i])) {
      check(decoded[at] == 0xFFFD);
    } else {
      check(decoded[at] == wide[i]);
    }
  }
  check(at == count);
  return 0;
}
