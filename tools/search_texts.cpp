// The node's choice of search base and filter and its search options, by the node's rules,
// over the runner's copy of a message.
#include "tools/search_texts.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include "rules/directory_texts.h"
#include "rules/integer_text.h"
#include "rules/option_values.h"
#include "rules/sasl_bind.h"
#include "text/text_conversion.h"
#include "tools/message_paths.hpp"
#include "tools/utf.hpp"

namespace ostrel::run {

namespace {

const std::size_t ELEMENT_UNITS = static_cast<std::size_t>(ELEMENT_VALUE_CAPACITY);

// A text as the node copies it: cut at its first zero, copied in `encoding`.
std::string copied(const std::u16string &wide, DirectoryEncoding encoding) {
  const NarrowCopy copy(toDirectoryCopy(wide.c_str(), encoding));
  if (!copy) throw std::bad_alloc();
  return copy.get();
}

// An attribute as the node keeps it (cut to its capacity) and copies it for one message.
std::u16string kept(const SearchSettings &settings, NodeAttribute attribute) {
  return settings[attribute].substr(
      0, static_cast<std::size_t>(textCapacity(NODE_ATTRIBUTES[attribute].kind)));
}
std::string attributeText(const SearchSettings &settings, NodeAttribute attribute,
                          DirectoryEncoding encoding) {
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
  if (text.size() > ELEMENT_UNITS) return TEMPLATE_VALUE_UNREADABLE;
  std::copy(text.begin(), text.end(), value);
  value[text.size()] = 0;
  *length = text.size();
  return TEMPLATE_EXPANDED;
}

ChosenText filled(const std::u16string &templateText, EscapePlace place, const host::Tree &message,
                  DirectoryEncoding encoding) {
  ChosenText chosen;
  chosen.fromTemplate = true;
  const TemplateValueLookup lookup{fetchValue, const_cast<host::Tree *>(&message)};
  NarrowCopy text;
  TemplateSpan problem{0, 0};
  chosen.filled = fillSearchText(templateText.c_str(), place, lookup, encoding, &text, &problem);
  if (text) chosen.narrow = text.get();
  if (chosen.filled != TEMPLATE_EXPANDED && problem.length > 0) {
    std::u16string span = templateText.substr(problem.start, problem.length);
    std::replace_if(
        span.begin(), span.end(), [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; },
        u'\uFFFD');
    chosen.stoppedAt = toUtf8(span);
  }
  return chosen;
}

ChosenText chosenFrom(const std::string &path, const std::string &fallback,
                      const host::Tree &message, DirectoryEncoding encoding) {
  ChosenText chosen;
  if (const host::Tree *element = elementAt(message, path.c_str())) {
    const std::u16string value = element->value.value_or(u"");
    chosen.narrow = copied(value.substr(0, ELEMENT_UNITS), encoding);
    chosen.fromMessage = true;
    chosen.messageUnits = value.size();
  } else {
    chosen.narrow = fallback;
  }
  return chosen;
}

std::vector<std::string> attributeNames(const std::string &list) {
  std::string text = list;
  std::vector<char *> names(text.size() / 2 + 2);
  const std::size_t count = splitAttributeNames(text.data(), names.data(), names.size() - 1);
  return std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(count));
}

}  // namespace

SearchTexts searchTextsOf(const SearchSettings &settings, const host::Tree &message) {
  DirectoryEncoding encoding = ENCODING_ISO_8859_1;
  readTextEncoding(kept(settings, TEXT_ENCODING).c_str(), &encoding);
  SearchTexts texts;
  texts.utf8 = encoding == ENCODING_UTF_8;
  texts.server = attributeText(settings, SERVER, encoding);
  texts.port = attributeText(settings, PORT, encoding);
  texts.portNumber = readPortNumber(texts.port.c_str());
  texts.bindDn = attributeText(settings, BIND_DN, encoding);
  texts.password = attributeText(settings, PASSWORD, encoding);
  // A template wins over the element and the attribute; the node reads neither then.
  const std::u16string baseTemplate = kept(settings, SEARCHBASE_TEMPLATE);
  const std::u16string filterTemplate = kept(settings, FILTER_TEMPLATE);
  texts.base = !baseTemplate.empty()
                   ? filled(baseTemplate, ESCAPE_FOR_DN, message, encoding)
                   : chosenFrom(attributeText(settings, SEARCHBASE_ELEMENT, encoding),
                                attributeText(settings, SEARCHBASE, encoding), message, encoding);
  texts.filter = !filterTemplate.empty()
                     ? filled(filterTemplate, ESCAPE_FOR_FILTER, message, encoding)
                     : chosenFrom(attributeText(settings, FILTER_ELEMENT, encoding),
                                  attributeText(settings, FILTER, encoding), message, encoding);
  texts.timeoutSeconds = countOrNone(attributeNumber(settings, TIMEOUT));
  texts.startTls = countOrNone(attributeNumber(settings, START_TLS)) > 0;
  const std::string scope = attributeText(settings, SCOPE, encoding);
  texts.scope = 0;
  scopeOfValue(optionValueIndex(scope.c_str(), SCOPE_VALUES, SCOPE_VALUE_COUNT), &texts.scope);
  texts.attributes = attributeNames(attributeText(settings, ATTRIBUTES, encoding));
  texts.sizeLimit = countOrNone(attributeNumber(settings, SIZE_LIMIT));
  texts.maxResultBytes = countOrNone(attributeNumber(settings, MAX_RESULT_BYTES));
  const std::string method = attributeText(settings, BIND_METHOD, encoding);
  const int bindMethod =
      optionValueIndex(method.c_str(), BIND_METHOD_VALUES, BIND_METHOD_VALUE_COUNT);
  texts.passwordBind = bindMethod != BIND_METHOD_EXTERNAL && bindMethod != BIND_METHOD_GSSAPI;
  texts.saslMechanism = saslMechanismOf(static_cast<BindMethodValue>(bindMethod));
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
    if (text->fromMessage && text->messageUnits > ELEMENT_UNITS)
      warnings.push_back("warning: the value at the " + std::string(path) + " path has " +
                         std::to_string(text->messageUnits) +
                         " characters; the node takes its first " + std::to_string(ELEMENT_UNITS));
  }
  return warnings;
}

std::string shownText(const std::string &narrow, bool utf8) {
  return utf8 ? narrow : toUtf8(host::widen(narrow));
}

}  // namespace ostrel::run
