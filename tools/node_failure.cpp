// Reading the node's own word on why a message failed out of the message.
#include "tools/node_failure.hpp"

#include <iterator>

#include "tools/outcome_text.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

using Element = host::MessageView::Element;

// The first child of that name.
std::optional<Element> childNamed(const host::MessageView &message, Element parent,
                                  std::u16string_view name) {
  std::optional<Element> found;
  // The callback cannot stop the walk, so the test of found is what keeps the first match when a
  // name repeats.
  message.forEachChild(parent, [&](Element child) {
    if (!found && message.name(child) == name) found = child;
  });
  return found;
}

// The text of a child such as <Stage>bind</Stage>: its value.
std::string childText(const host::MessageView &message, Element failure, std::u16string_view name) {
  const std::optional<Element> child = childNamed(message, failure, name);
  // A missing child and a child with an empty value both come back as an empty string.
  return child ? toUtf8(message.value(*child)) : "";
}

// Whether `failure` has the node's shape: its five children, in order, each holding its text.
bool isNodeFailure(const host::MessageView &message, Element failure) {
  static constexpr std::u16string_view CHILDREN[] = {u"Stage", u"Code", u"Name", u"Text",
                                                     u"Server"};
  std::size_t count = 0;
  bool shaped = true;
  message.forEachChild(failure, [&](Element child) {
    // The bound is tested before CHILDREN is indexed, so a sixth child makes shaped false instead
    // of reading past the array. Once false, shaped stays false for the rest of the walk.
    shaped = shaped && count < std::size(CHILDREN) && message.name(child) == CHILDREN[count] &&
             message.hasValue(child) && !message.hasChildren(child);
    ++count;
  });
  // The count catches an element that ends early: Stage, Code, Name and Text alone leave shaped
  // true with a count of 4, not 5.
  return shaped && count == std::size(CHILDREN);
}

// Goes down one level per component, starting below the root. An empty path gives the root itself,
// and the first component without a match gives nothing.
std::optional<Element> resultsElement(const host::MessageView &message,
                                      const std::vector<std::u16string> &resultsPath) {
  Element results = message.root();
  for (const std::u16string &component : resultsPath) {
    const std::optional<Element> child = childNamed(message, results, component);
    if (!child) return std::nullopt;
    results = *child;
  }
  return results;
}

}  // namespace

std::size_t resultsChildCount(const host::MessageView &message,
                              const std::vector<std::u16string> &resultsPath) {
  const std::optional<Element> results = resultsElement(message, resultsPath);
  std::size_t count = 0;
  if (results) message.forEachChild(*results, [&count](Element) { ++count; });
  return count;
}

std::optional<NodeFailure> findNodeFailure(const host::MessageView &message,
                                           const std::vector<std::u16string> &resultsPath,
                                           std::size_t inputChildren) {
  const std::optional<Element> results = resultsElement(message, resultsPath);
  if (!results) return std::nullopt;
  std::optional<Element> failure;
  std::size_t count = 0;
  // Each child overwrites the one before, so failure ends as the last child and count as their
  // number.
  message.forEachChild(*results, [&](Element child) {
    failure = child;
    ++count;
  });
  // The count is tested first, which also keeps failure from being dereferenced when there are no
  // children, since 0 is never above inputChildren. With 2 input children, an output of 3 has its
  // third examined, while an output of 2 gives nothing even if its last child is a well-shaped
  // Failure.
  if (count <= inputChildren || message.name(*failure) != u"Failure" ||
      !isNodeFailure(message, *failure))
    return std::nullopt;
  // The server's own words vary from message to message; a template's are its reason.
  const std::string stage = childText(message, *failure, u"Stage");
  const std::string text = stage == "template" ? childText(message, *failure, u"Text") : "";
  // outcomeLine takes the name before the code, the reverse of their order in the element.
  return NodeFailure{*failure, outcomeLine(stage, childText(message, *failure, u"Name"),
                                           childText(message, *failure, u"Code"),
                                           childText(message, *failure, u"Server"), text)};
}

}  // namespace ostrel::run
