// The node's choice of search base and filter and its search options, by the node's rules,
// over the runner's copy of a message.
#include "tools/search_texts.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "rules/directory_texts.h"
#include "rules/integer_text.h"
#include "rules/option_values.h"
#include "rules/search_plan_options.h"
#include "rules/search_plan_texts.h"
#include "text/text_conversion.h"
#include "tools/message_paths.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

// The longest element value, in UTF-16 units, that these functions take whole. Three places depend
// on it and must agree: fetchValue refuses a longer value, chosenFrom cuts it, and
// cutValueWarnings reports the cut.
const std::size_t ELEMENT_UNITS = static_cast<std::size_t>(ELEMENT_VALUE_CAPACITY);

// A text as the node copies it: cut at its first zero, copied in `encoding`.
std::string copied(const std::u16string &wide, DirectoryEncoding encoding) {
  // The returned string is a copy of its own, so the narrow buffer can go when the function ends.
  // A null buffer is thrown as bad_alloc here, because building a std::string from null is
  // undefined.
  const NarrowCopy copy(toDirectoryCopy(wide.c_str(), encoding));
  if (!copy) throw std::bad_alloc();
  return copy.get();
}

// An attribute as the node keeps it (cut to its capacity) and copies it for one message.
std::u16string kept(const SearchSettings &settings, NodeAttribute attribute) {
  // The capacity depends on the kind of the attribute and counts UTF-16 units, not characters or
  // bytes. A shorter setting comes back whole.
  return settings[attribute].substr(
      0, static_cast<std::size_t>(textCapacity(NODE_ATTRIBUTES[attribute].kind)));
}
std::string attributeText(const SearchSettings &settings, NodeAttribute attribute,
                          DirectoryEncoding encoding) {
  // The cut comes before the conversion, so the capacity applies to the wide text, however many
  // bytes it becomes. The encoding is asked for per attribute, since the one chosen for the
  // message need not apply to each of them.
  return copied(kept(settings, attribute), attributeCopyEncoding(attribute, encoding));
}

// An integer attribute as the node reads it when it is set.
int32_t attributeNumber(const SearchSettings &settings, NodeAttribute attribute) {
  return readIntegerText(settings[attribute].c_str());
}

// A placeholder's value as the node fetches it: whole, NULs and all, or unreadable when the
// host could not give all of it in the node's buffer.
TemplateOutcome fetchValue(void *context, const char *path, CciChar *value, size_t *length) {
  const host::Tree *element = elementAt(*static_cast<const host::Tree *>(context), path);
  if (element == nullptr) return TEMPLATE_ELEMENT_MISSING;
  const std::u16string text = element->value.value_or(u"");
  // A value that is too long is refused here, while chosenFrom cuts it. A value of exactly
  // ELEMENT_UNITS passes, and its terminator then lands at that index, so the buffer must hold one
  // unit more.
  if (text.size() > ELEMENT_UNITS) return TEMPLATE_VALUE_UNREADABLE;
  std::copy(text.begin(), text.end(), value);
  value[text.size()] = 0;
  *length = text.size();
  return TEMPLATE_EXPANDED;
}

// The runner's message as the node reads it; the length of the last element value read, before
// the node's cut, for the warnings.
struct TreeReading {
  const host::Tree &message;
  std::size_t lastUnits = 0;
};
TemplateOutcome readElementValue(void *context, const ElementPath &path, CciChar *value) {
  TreeReading &reading = *static_cast<TreeReading *>(context);
  const host::Tree *element = elementAt(reading.message, path);
  if (element == nullptr) return TEMPLATE_ELEMENT_MISSING;
  const std::u16string text = element->value.value_or(u"");
  reading.lastUnits = text.size();
  const std::size_t units = std::min(text.size(), ELEMENT_UNITS);
  std::copy_n(text.begin(), units, value);
  value[units] = 0;
  return TEMPLATE_EXPANDED;
}

// The base or the filter by the node's own choice, told as the runner tells it.
ChosenText chosenText(TreeReading &reading, const TextAttributes &attributes,
                      const std::u16string &templateText, EscapePlace place,
                      const std::string &path, const std::string &attributeText,
                      DirectoryEncoding encoding) {
  const MessageReader reader{
      readElementValue, TemplateValueLookup{fetchValue, const_cast<host::Tree *>(&reading.message)},
      &reading};
  ElementPath parsed;
  parseElementPath(path.c_str(), parsed);
  PlannedText planned;
  planText(reader, attributes, templateText.empty() ? nullptr : templateText.c_str(), place, parsed,
           attributeText.c_str(), encoding, planned);
  if (planned.text == nullptr && planned.source != FROM_TEMPLATE) throw std::bad_alloc();
  ChosenText chosen;
  if (planned.text != nullptr) chosen.narrow = planned.text;
  chosen.fromMessage = planned.source == FROM_ELEMENT;
  chosen.messageUnits = chosen.fromMessage ? reading.lastUnits : 0;
  chosen.fromTemplate = planned.source == FROM_TEMPLATE;
  chosen.filled = planned.filled;
  if (chosen.fromTemplate) {
    chosen.templateText = templateText;
    chosen.problem = planned.problem;
    if (chosen.filled != TEMPLATE_EXPANDED && planned.problem.length > 0) {
      std::u16string span = templateText.substr(planned.problem.start, planned.problem.length);
      std::replace_if(
          span.begin(), span.end(), [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; },
          u'\uFFFD');
      chosen.stoppedAt = toUtf8(span);
    }
  }
  return chosen;
}

// The settings as the node's attribute reader sees them: each text copied once, when asked.
struct SettingsReader {
  const SearchSettings &settings;
  DirectoryEncoding encoding;
  mutable std::array<std::optional<std::string>, NODE_ATTRIBUTE_COUNT> texts;
};
const char *readerText(const void *context, NodeAttribute attribute) {
  const SettingsReader &reader = *static_cast<const SettingsReader *>(context);
  std::optional<std::string> &text = reader.texts[attribute];
  if (!text) text = attributeText(reader.settings, attribute, reader.encoding);
  return text->c_str();
}
int32_t readerNumber(const void *context, NodeAttribute attribute) {
  return attributeNumber(static_cast<const SettingsReader *>(context)->settings, attribute);
}

std::vector<std::string> attributeNames(const std::string &list) {
  std::string text = list;
  // Names of one character with one separator between them are the tightest case: "a,b,c" has 5
  // characters, which gives 5 / 2 + 2 = 4 slots and a limit of 3 names. The pointers lead into
  // `text`, so it must live until the strings are built from them.
  std::vector<char *> names(text.size() / 2 + 2);
  const std::size_t count = splitAttributeNames(text.data(), names.data(), names.size() - 1);
  return std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(count));
}

}  // namespace

SearchTexts searchTextsOf(const SearchSettings &settings, const host::Tree &message) {
  DirectoryEncoding encoding = ENCODING_ISO_8859_1;
  const bool encodingKnown = readTextEncoding(kept(settings, TEXT_ENCODING).c_str(), &encoding);
  SearchTexts texts;
  texts.utf8 = encoding == ENCODING_UTF_8;
  texts.server = attributeText(settings, SERVER, encoding);
  texts.port = readPortNumber(attributeText(settings, PORT, encoding).c_str());
  texts.bindDn = attributeText(settings, BIND_DN, encoding);
  texts.password = attributeText(settings, PASSWORD, encoding);
  // A template wins over the element and the attribute; the node reads neither then.
  TreeReading reading{message};
  texts.base = chosenText(reading, SEARCHBASE_TEXTS, kept(settings, SEARCHBASE_TEMPLATE),
                          ESCAPE_FOR_DN, attributeText(settings, SEARCHBASE_ELEMENT, encoding),
                          attributeText(settings, SEARCHBASE, encoding), encoding);
  texts.filter = chosenText(reading, FILTER_TEXTS, kept(settings, FILTER_TEMPLATE),
                            ESCAPE_FOR_FILTER, attributeText(settings, FILTER_ELEMENT, encoding),
                            attributeText(settings, FILTER, encoding), encoding);
  texts.timeoutSeconds = countOrNone(attributeNumber(settings, TIMEOUT));
  texts.startTls = countOrNone(attributeNumber(settings, START_TLS)) > 0;
  texts.attributes = attributeNames(attributeText(settings, ATTRIBUTES, encoding));
  texts.maxResultBytes = countOrNone(attributeNumber(settings, MAX_RESULT_BYTES));
  // The options by the node's own rule, over the settings as the node copies them.
  const SettingsReader reader{settings, encoding, {}};
  readPlanOptions(AttributeReader{readerText, readerNumber, &reader}, encodingKnown, texts.options);
  texts.clientCertificate = attributeText(settings, CLIENT_CERTIFICATE, encoding);
  texts.clientKey = attributeText(settings, CLIENT_KEY, encoding);
  texts.caCertificates = attributeText(settings, CA_CERTIFICATES, encoding);
  return texts;
}

std::vector<std::string> cutValueWarnings(const SearchTexts &texts) {
  std::vector<std::string> warnings;
  const std::pair<const char *, const ChosenText *> chosen[] = {{"SearchbaseElement", &texts.base},
                                                                {"FilterElement", &texts.filter}};
  for (const auto &[path, text] : chosen) {
    // Only a value taken from the message can be cut this way; a template or an attribute leaves
    // `fromMessage` unset. A length equal to the limit loses nothing and gives no warning, one
    // unit more does.
    if (text->fromMessage && text->messageUnits > ELEMENT_UNITS)
      warnings.push_back("warning: the value at the " + std::string(path) + " path has " +
                         std::to_string(text->messageUnits) +
                         " characters; the node takes its first " + std::to_string(ELEMENT_UNITS));
  }
  return warnings;
}

// `utf8` must be the flag of the SearchTexts that the text came from: with the wrong one,
// characters outside ASCII would be converted twice or not at all.
std::string shownText(const std::string &narrow, bool utf8) {
  return utf8 ? narrow : toUtf8(host::widen(narrow));
}

}  // namespace ostrel::run
