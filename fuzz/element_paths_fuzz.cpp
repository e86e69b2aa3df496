// Fuzz target: dotted paths of any length and content over any message tree, through the
// host's element operations.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "lookup/element_paths.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// The components after the first full stop; empty when the path has none.
std::vector<std::string> componentsOf(const std::string &path) {
  std::vector<std::string> components;
  std::size_t stop = path.find('.');
  while (stop != std::string::npos) {
    std::size_t next = path.find('.', stop + 1);
    components.push_back(path.substr(stop + 1, next == std::string::npos ? next : next - stop - 1));
    stop = next;
  }
  return components;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace ostrel;
  fuzz::FuzzInput input(data, size);
  const std::string path = input.path(600);
  const host::Tree tree = input.tree(48);
  host::OwnedMessage message(host::createMessage(tree));
  int rc = 0;
  CciElement *root = cniRootElement(&rc, message.get());

  CciElement *found = findElementByPath(&rc, root, path.c_str());
  const std::vector<std::string> components = componentsOf(path);
  bool shortComponents = true;
  for (const std::string &component : components) shortComponents &= component.size() < 256;
  if (components.empty()) check(found == nullptr);
  check(host::messageTree(message.get()) == tree);  // the lookup changes nothing

  CciElement *made = createElementPath(&rc, root, path.c_str());
  if (components.empty()) check(made == root);
  if (shortComponents && made != nullptr) {
    // What was made or found is there now, and an existing element was reused.
    check(findElementByPath(&rc, root, path.c_str()) == (components.empty() ? nullptr : made));
    if (found != nullptr) check(made == found);
    if (!components.empty()) {
      CciChar name[256];
      cniElementName(&rc, made, name, sizeof name);
      check(std::u16string(name) == host::widen(components.back()));
    }
  }
  return 0;
}
