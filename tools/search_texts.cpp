// The node's choice of search base and filter, repeated over the runner's copy of a message.
#include "tools/search_texts.hpp"

#include <climits>
#include <string_view>

namespace ostrel::run {

namespace {

// The node's narrow copy of a wide text.
std::string narrowed(std::u16string_view wide) {
  std::string narrow;
  for (const char16_t unit : wide) {
    if (unit == 0 || unit > 0xFF) break;
    narrow.push_back(static_cast<char>(unit));
  }
  return narrow;
}

// A text as the host writes it into the node's 256-unit buffer, and as the node reads it
// back: up to the terminator.
std::u16string_view asDelivered(std::u16string_view text) {
  text = text.substr(0, ELEMENT_TEXT_CAPACITY);
  return text.substr(0, text.find(u'\0'));
}

// The element that a dotted path names: the first component stands for the root and is not
// compared, each further one names the first child of that exact name; none when the path
// holds no full stop or a component is missing.
const host::Tree *elementAt(const host::Tree &root, const std::string &path) {
  std::size_t stop = path.find('.');
  if (stop == std::string::npos) return nullptr;
  const host::Tree *current = &root;
  while (stop != std::string::npos) {
    const std::size_t next = path.find('.', stop + 1);
    const std::string component =
        path.substr(stop + 1, next == std::string::npos ? std::string::npos : next - stop - 1);
    const std::u16string wanted(component.begin(), component.end());
    const host::Tree *found = nullptr;
    for (const host::Tree &child : current->children) {
      if (asDelivered(child.name) == wanted) {
        found = &child;
        break;
      }
    }
    if (!found) return nullptr;
    current = found;
    stop = next;
  }
  return current;
}

ChosenText choose(const std::u16string &path, const std::u16string &fallback,
                  const host::Tree &message) {
  ChosenText chosen;
  if (const host::Tree *element = elementAt(message, narrowed(path))) {
    const std::u16string value = element->value.value_or(u"");
    chosen.narrow = narrowed(asDelivered(value));
    chosen.fromMessage = true;
    chosen.messageUnits = value.size();
  } else {
    chosen.narrow = narrowed(fallback);
  }
  return chosen;
}

}  // namespace

SearchTexts searchTextsOf(const SearchSettings &settings, const host::Tree &message) {
  SearchTexts texts;
  texts.server = narrowed(settings.server);
  texts.port = narrowed(settings.port);
  texts.bindDn = narrowed(settings.bindDn);
  texts.password = narrowed(settings.password);
  texts.base = choose(settings.searchbaseElement, settings.searchbase, message);
  texts.filter = choose(settings.filterElement, settings.filter, message);
  return texts;
}

std::vector<std::string> cutValueWarnings(const SearchTexts &texts) {
  std::vector<std::string> warnings;
  const std::pair<const char *, const ChosenText *> chosen[] = {{"SearchbaseElement", &texts.base},
                                                                {"FilterElement", &texts.filter}};
  for (const auto &[path, text] : chosen) {
    if (text->fromMessage && text->messageUnits > ELEMENT_TEXT_CAPACITY)
      warnings.push_back("warning: the value at the " + std::string(path) + " path has " +
                         std::to_string(text->messageUnits) +
                         " characters; the node takes its first " +
                         std::to_string(ELEMENT_TEXT_CAPACITY));
  }
  return warnings;
}

int portNumberOf(const std::string &text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return 0;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  long long magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (text[at] - '0');
  if (negative) return magnitude > -static_cast<long long>(INT_MIN) ? INT_MIN : int(-magnitude);
  return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace ostrel::run
