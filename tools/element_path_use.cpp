// The element paths of a node's settings, checked against each message of a run.
#include "tools/element_path_use.hpp"

#include <vector>

#include "rules/directory_texts.h"
#include "rules/template_expansion.h"
#include "text/directory_encoding.h"
#include "tools/message_paths.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// An attribute as the node keeps it: cut to its capacity.
std::u16string kept(const SearchSettings &settings, NodeAttribute attribute) {
  return settings[attribute].substr(
      0, static_cast<std::size_t>(textCapacity(NODE_ATTRIBUTES[attribute].kind)));
}

// A path attribute as the node copies it for its walk.
std::string pathText(const std::u16string &wide, NodeAttribute attribute,
                     DirectoryEncoding encoding) {
  const NarrowCopy copy(toDirectoryCopy(wide.c_str(), attributeCopyEncoding(attribute, encoding)));
  if (!copy) throw std::bad_alloc();
  return copy.get();
}

// The placeholders' paths of a template, as the node's expansion hands them to its lookup: each
// is given an empty value, so that the expansion goes on to the next.
std::vector<std::string> placeholderPaths(const std::u16string &templateText, EscapePlace place) {
  std::vector<std::string> paths;
  const TemplateValueLookup lookup{
      [](void *context, const char *path, CciChar *value, size_t *length) {
        static_cast<std::vector<std::string> *>(context)->push_back(path);
        value[0] = 0;
        *length = 0;
        return TEMPLATE_EXPANDED;
      },
      &paths};
  std::vector<CciChar> result(templateText.size() + 1);
  expandTemplate(templateText.c_str(), place, lookup, result.data(), result.size());
  return paths;
}

}  // namespace

ElementPathUse::ElementPathUse(const SearchSettings &settings) {
  DirectoryEncoding encoding = ENCODING_ISO_8859_1;
  readTextEncoding(kept(settings, TEXT_ENCODING).c_str(), &encoding);
  const auto add = [&](std::string narrow, std::string named, std::string outcome) {
    auto path = std::make_unique<Path>();
    path->narrow = std::move(narrow);
    path->named = std::move(named);
    path->outcome = std::move(outcome);
    paths_.push_back(std::move(path));
  };
  const struct {
    NodeAttribute templateAttribute, element, fallback;
    EscapePlace place;
  } searchTexts[] = {{SEARCHBASE_TEMPLATE, SEARCHBASE_ELEMENT, SEARCHBASE, ESCAPE_FOR_DN},
                     {FILTER_TEMPLATE, FILTER_ELEMENT, FILTER, ESCAPE_FOR_FILTER}};
  for (const auto &text : searchTexts) {
    const std::string templateName = toUtf8(NODE_ATTRIBUTE_NAMES[text.templateAttribute]);
    const std::u16string templateText = kept(settings, text.templateAttribute);
    // A template wins over the element: the node reads no element path then.
    if (!templateText.empty()) {
      for (const std::string &path : placeholderPaths(templateText, text.place))
        add(path,
            templateName + " placeholder {" + shownText(path, encoding == ENCODING_UTF_8) + "}",
            "each went to failure without a search");
      continue;
    }
    const std::u16string element = kept(settings, text.element);
    if (element.empty()) continue;
    add(pathText(element, text.element, encoding),
        toUtf8(NODE_ATTRIBUTE_NAMES[text.element]) + " " + toUtf8(element),
        "the " + toUtf8(NODE_ATTRIBUTE_NAMES[text.fallback]) + " attribute was used");
  }
}

void ElementPathUse::record(const host::Tree &message) {
  ++messages_;
  for (const std::unique_ptr<Path> &path : paths_)
    if (!path->found.load(std::memory_order_relaxed) && elementAt(message, path->narrow.c_str()))
      path->found.store(true, std::memory_order_relaxed);
}

std::vector<std::string> ElementPathUse::notes() const {
  std::vector<std::string> notes;
  const std::size_t messages = messages_.load();
  if (messages == 0) return notes;
  const std::string count =
      messages == 1 ? "the 1 message" : "any of " + std::to_string(messages) + " messages";
  for (const std::unique_ptr<Path> &path : paths_)
    if (!path->found.load())
      notes.push_back(path->named + " named no element in " + count + "; " + path->outcome);
  return notes;
}

}  // namespace ostrel::run
