// The runner's message tree, walked as the node walks the host's.
#include "tools/message_paths.hpp"

#include <algorithm>
#include <vector>

#include "rules/element_path.h"

namespace ostrel::run {

namespace {

void *nextChild(void *, void *parent, void *previous) {
  std::vector<host::Tree> &children = static_cast<host::Tree *>(parent)->children;
  if (previous == nullptr) return children.empty() ? nullptr : &children.front();
  host::Tree *next = static_cast<host::Tree *>(previous) + 1;
  return next == children.data() + children.size() ? nullptr : next;
}

// As the host writes a name into the node's buffer: cut to what it holds, terminated.
void readName(void *, void *element, CciChar *name) {
  const std::u16string &text = static_cast<host::Tree *>(element)->name;
  const std::size_t units = std::min(text.size(), std::size_t{ELEMENT_NAME_UNITS - 1});
  std::copy_n(text.data(), units, name);
  name[units] = 0;
}

}  // namespace

const host::Tree *elementAt(const host::Tree &root, const char *path) {
  const ElementTree tree{nextChild, readName, nullptr, nullptr};
  return static_cast<const host::Tree *>(
      walkElementPath(tree, const_cast<host::Tree *>(&root), path, false, nullptr));
}

const host::Tree *elementAt(const host::Tree &root, const ElementPath &path) {
  const ElementTree tree{nextChild, readName, nullptr, nullptr};
  return static_cast<const host::Tree *>(
      walkParsedPath(tree, const_cast<host::Tree *>(&root), path, false));
}

}  // namespace ostrel::run
