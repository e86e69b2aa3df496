// The node's choice of search base and filter and its search options, repeated over the
// runner's copy of a message.
#include "tools/search_texts.hpp"

#include <climits>
#include <string_view>

#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

const std::size_t ELEMENT_UNITS = static_cast<std::size_t>(ELEMENT_VALUE_CAPACITY);

// The node's narrow copy of a wide text, one byte per unit: ISO 8859-1.
std::string narrowed(std::u16string_view wide) {
  std::string narrow;
  for (const char16_t unit : wide) {
    if (unit == 0 || unit > 0xFF) break;
    narrow.push_back(static_cast<char>(unit));
  }
  return narrow;
}

bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A text as the node sends it to the directory: its narrow copy, or with UTF-8 its UTF-8
// form up to the first zero, where a surrogate without its partner stands for U+FFFD.
std::string directoryText(std::u16string_view wide, bool utf8) {
  if (!utf8) return narrowed(wide);
  std::u16string mended(wide.substr(0, wide.find(u'\0')));
  for (std::size_t i = 0; i < mended.size(); ++i) {
    if (isHighSurrogate(mended[i]) && i + 1 < mended.size() && isLowSurrogate(mended[i + 1]))
      ++i;
    else if (isSurrogate(mended[i]))
      mended[i] = u'\uFFFD';
  }
  return toUtf8(mended);
}

// An integer attribute as the node reads it; a negative number is 0, which is off.
int settingNumber(const std::u16string &text) {
  const int number = portNumberOf(narrowed(text));
  return number > 0 ? number : 0;
}

// The attribute descriptions, separated by blanks or commas, as the node splits them.
std::vector<std::string> attributeNames(const std::u16string &text) {
  std::vector<std::string> names;
  const std::string narrow = narrowed(text);
  const char *const separators = ", \t\n\v\f\r";
  for (std::size_t at = narrow.find_first_not_of(separators); at != std::string::npos;) {
    const std::size_t end = narrow.find_first_of(separators, at);
    names.push_back(narrow.substr(at, end - at));
    at = narrow.find_first_not_of(separators, end);
  }
  return names;
}

SearchScope scopeOf(const std::u16string &text) {
  if (text == SCOPE_VALUES[SCOPE_ONE]) return SearchScope::OneLevel;
  if (text == SCOPE_VALUES[SCOPE_BASE]) return SearchScope::Base;
  return SearchScope::Subtree;
}

// A text as the host writes it into the node's 256-unit buffer, and as the node reads it
// back: up to the terminator.
std::u16string_view asDelivered(std::u16string_view text) {
  text = text.substr(0, ELEMENT_UNITS);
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
                  const host::Tree &message, bool utf8) {
  ChosenText chosen;
  if (const host::Tree *element = elementAt(message, narrowed(path))) {
    const std::u16string value = element->value.value_or(u"");
    chosen.narrow = directoryText(asDelivered(value), utf8);
    chosen.fromMessage = true;
    chosen.messageUnits = value.size();
  } else {
    chosen.narrow = directoryText(fallback, utf8);
  }
  return chosen;
}

}  // namespace

SearchTexts searchTextsOf(const SearchSettings &settings, const host::Tree &message) {
  const bool utf8 = settings[TEXT_ENCODING] == TEXT_ENCODING_VALUES[TEXT_ENCODING_UTF_8];
  SearchTexts texts;
  texts.server = narrowed(settings[SERVER]);
  texts.port = narrowed(settings[PORT]);
  texts.bindDn = directoryText(settings[BIND_DN], utf8);
  texts.password = directoryText(settings[PASSWORD], utf8);
  // A template wins over the element and the attribute; the node reads neither then.
  texts.baseFromTemplate = !settings[SEARCHBASE_TEMPLATE].empty();
  texts.filterFromTemplate = !settings[FILTER_TEMPLATE].empty();
  if (!texts.baseFromTemplate)
    texts.base = choose(settings[SEARCHBASE_ELEMENT], settings[SEARCHBASE], message, utf8);
  if (!texts.filterFromTemplate)
    texts.filter = choose(settings[FILTER_ELEMENT], settings[FILTER], message, utf8);
  texts.timeoutSeconds = settingNumber(settings[TIMEOUT]);
  texts.startTls = settingNumber(settings[START_TLS]) > 0;
  texts.scope = scopeOf(settings[SCOPE]);
  texts.attributes = attributeNames(settings[ATTRIBUTES]);
  texts.sizeLimit = settingNumber(settings[SIZE_LIMIT]);
  texts.maxResultBytes = settingNumber(settings[MAX_RESULT_BYTES]);
  return texts;
}

std::vector<std::string> cutValueWarnings(const SearchTexts &texts) {
  std::vector<std::string> warnings;
  const std::pair<const char *, const ChosenText *> chosen[] = {{"SearchbaseElement", &texts.base},
                                                                {"FilterElement", &texts.filter}};
  for (const auto &[path, text] : chosen) {
    if (text->fromMessage && text->messageUnits > ELEMENT_UNITS)
      warnings.push_back("warning: the value at the " + std::string(path) + " path has " +
                         std::to_string(text->messageUnits) +
                         " characters; the node takes its first " + std::to_string(ELEMENT_UNITS));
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
