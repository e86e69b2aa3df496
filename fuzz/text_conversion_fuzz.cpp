// Fuzz target: the wide and narrow copies, for any text, against the ISO 8859-1 mapping.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/text_conversion.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The bytes as narrow text, up to the first zero.
  std::vector<char> narrow(data, data + size);
  narrow.push_back('\0');
  ostrel::WideCopy wide(ostrel::toWideCopy(narrow.data()));
  check(wide != nullptr);
  std::size_t n = std::strlen(narrow.data());
  for (std::size_t i = 0; i < n; ++i) check(wide.get()[i] == static_cast<unsigned char>(narrow[i]));
  check(wide.get()[n] == 0);

  // The bytes as wide text, two per code unit, up to the first zero unit.
  std::vector<CciChar> units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    CciChar unit = static_cast<CciChar>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  units.push_back(0);
  ostrel::NarrowCopy copy(ostrel::toNarrowCopy(units.data()));
  check(copy != nullptr);
  std::size_t kept = 0;
  while (units[kept] != 0 && units[kept] <= 0xFF) ++kept;
  for (std::size_t i = 0; i < kept; ++i)
    check(static_cast<unsigned char>(copy.get()[i]) == units[i]);
  check(copy.get()[kept] == '\0');
  // The block has n + 1 bytes; its last one is the terminator (AddressSanitizer checks that
  // nothing beyond it is touched).
  check(copy.get()[units.size() - 1] == '\0');
  return 0;
}
