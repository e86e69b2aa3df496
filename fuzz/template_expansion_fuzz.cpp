// Fuzz target: template expansion, for any template and any element values. Values are data:
// whatever they hold, the expansion's syntax (its unescaped parentheses, wildcards and
// separators) is the template's own, the same as with empty values.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/fuzz_input.hpp"
#include "rules/template_expansion.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

struct Lookup {
  std::map<std::string, std::u16string> values;
  bool empty;  // give every element as the empty text
};

ostrel::TemplateOutcome fetch(void *context, const char *path, CciChar *value,
                              std::size_t *length) {
  const Lookup &lookup = *static_cast<const Lookup *>(context);
  auto found = lookup.values.find(path);
  if (found == lookup.values.end()) return ostrel::TEMPLATE_ELEMENT_MISSING;
  std::u16string text = lookup.empty ? u"" : found->second.substr(0, 255);
  std::copy(text.begin(), text.end(), value);
  value[text.size()] = 0;
  *length = text.size();
  return ostrel::TEMPLATE_EXPANDED;
}

// The units of syntax in an expansion: an escape is skipped whole, anything else is counted
// when it is special in the place: what ends a value or starts another in a filter, what
// separates the values of a DN.
std::u16string syntaxOf(const std::u16string &text, ostrel::EscapePlace place) {
  const std::u16string special = place == ostrel::ESCAPE_FOR_FILTER ? u"()*" : u",+;";
  std::u16string syntax;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\') {
      i += place == ostrel::ESCAPE_FOR_FILTER ? 2 : 1;
    } else if (special.find(text[i]) != std::u16string::npos) {
      syntax += text[i];
    }
  }
  return syntax;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ostrel::fuzz::FuzzInput input(data, size);
  const ostrel::EscapePlace place =
      input.byte() % 2 == 0 ? ostrel::ESCAPE_FOR_FILTER : ostrel::ESCAPE_FOR_DN;
  const std::size_t capacity = 1 + input.byte() % 256;
  Lookup lookup{{}, false};
  for (int i = input.byte() % 4; i > 0; --i) {
    std::string path = input.path(40);
    lookup.values[path] = input.wideText(300);
  }
  std::u16string text = input.wideText(400);
  // A backslash of the template's own could take up the start of a value as its escape.
  for (char16_t &unit : text)
    if (unit == u'\\') unit = u'/';

  std::u16string result(capacity, u'?');
  const ostrel::TemplateValueLookup withValues{fetch, &lookup};
  ostrel::TemplateOutcome outcome =
      ostrel::expandTemplate(text.c_str(), place, withValues, result.data(), capacity);
  if (outcome != ostrel::TEMPLATE_EXPANDED) return 0;
  std::size_t length = std::char_traits<char16_t>::length(result.c_str());
  check(length < capacity);

  Lookup empty{lookup.values, true};
  std::u16string bare(256, u'?');
  const ostrel::TemplateValueLookup withoutValues{fetch, &empty};
  check(ostrel::expandTemplate(text.c_str(), place, withoutValues, bare.data(), bare.size()) ==
        ostrel::TEMPLATE_EXPANDED);
  check(syntaxOf(result.c_str(), place) == syntaxOf(bare.c_str(), place));
  return 0;
}
