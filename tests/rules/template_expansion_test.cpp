// Filter and search base templates: placeholders, doubled braces, escaping, and the bounds.
#include "rules/template_expansion.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>

namespace ostrel {
namespace {

using namespace std::string_literals;  // u"..."s keeps a NUL inside the text
using Values = std::map<std::string, std::u16string>;

// Expands templates against a map that stands in for the message and compares the text, or the
// reason for refusing, with a table. Each expansion goes through one helper, which passes the map
// to the expansion as the context of a lookup callback and gives it a buffer of a chosen capacity.
// One table covers filters, one covers DNs, since the two escape different characters, and the
// last test walks along the edge of the buffer.
TemplateOutcome fetchFromMap(void *context, const char *path, CciChar *value, size_t *length) {
  const Values &values = *static_cast<const Values *>(context);
  auto found = values.find(path);
  if (found == values.end()) return TEMPLATE_ELEMENT_MISSING;
  // Cut to leave room for the closing zero. The length is reported separately, so a zero inside
  // the value does not end it early.
  std::u16string text = found->second.substr(0, TEMPLATE_VALUE_UNITS - 1);
  std::copy(text.begin(), text.end(), value);
  value[text.size()] = 0;
  *length = text.size();
  return TEMPLATE_EXPANDED;
}

// The expansion's text, or why there is none.
std::variant<std::u16string, TemplateOutcome> expanded(const std::u16string &text,
                                                       EscapePlace place, Values values,
                                                       size_t capacity = 256) {
  // The filler is visible: a unit that the expansion skipped would show up as a question mark in
  // the text.
  std::u16string result(capacity, u'?');
  const TemplateValueLookup lookup{fetchFromMap, &values};
  TemplateOutcome outcome = expandTemplate(text.c_str(), place, lookup, result.data(), capacity);
  if (outcome != TEMPLATE_EXPANDED) return outcome;
  // Reads up to the first zero, which is where the expansion ended, so the rest of the filler is
  // left out.
  return std::u16string(result.c_str());
}

// Several values hold characters that have a meaning in a filter and would change its structure if
// they were copied as they are. The last one has a zero in the middle, kept by the "s" suffix.
const Values REQUEST = {
    {"Root.Request.User", u"jdoe"},
    {"Root.Request.Empty", u""},
    {"Root.Request.Hostile", u"*)(uid=*"},
    {"Root.Request.Widen", u")(|(objectClass=*)"},
    {"Root.Request.Slash", u"a\\b"},
    {"Root.Request.Name", u"Jos\u00E9 \u5C71\u7530"},
    {"Root.Request.Nul", u"jdoe\0@customer.example"s},
};

// A value must never add structure to the filter: parentheses, stars, backslashes and zeros from
// it arrive as a backslash and two hexadecimal digits, while those written in the template itself
// stay. Characters beyond ASCII pass unchanged.
TEST(TemplateExpansion, FillsInFilterValuesAsDataOnly) {
  // Doubled braces stand for one. In "{{{Root.Request.User}}}" the first two give "{", the third
  // opens the placeholder, the next closes it and the last two give "}", hence "{jdoe}". A brace
  // without its partner is malformed, whereas a well-formed placeholder whose path leads nowhere,
  // even an empty one, is a missing element.
  struct Case {
    std::u16string text;
    std::variant<std::u16string, TemplateOutcome> result;
  } cases[] = {
      {u"(uid=jdoe)", u"(uid=jdoe)"},
      {u"", u""},
      {u"(&(objectClass=person)(uid={Root.Request.User}))", u"(&(objectClass=person)(uid=jdoe))"},
      {u"(uid={Root.Request.Empty})", u"(uid=)"},
      {u"(uid={Root.Request.Hostile})", u"(uid=\\2a\\29\\28uid=\\2a)"},
      {u"(cn={Root.Request.Widen})", u"(cn=\\29\\28|\\28objectClass=\\2a\\29)"},
      {u"(cn={Root.Request.Slash})", u"(cn=a\\5cb)"},
      {u"(cn={Root.Request.Name})", u"(cn=Jos\u00E9 \u5C71\u7530)"},
      {u"(uid={Root.Request.Nul})", u"(uid=jdoe\\00@customer.example)"},
      {u"(|(uid={Root.Request.User})(cn={Root.Request.User}))", u"(|(uid=jdoe)(cn=jdoe))"},
      {u"(cn={{literal}})", u"(cn={literal})"},
      {u"{{{Root.Request.User}}}", u"{jdoe}"},
      {u"(uid={Root.Request.Missing})", TEMPLATE_ELEMENT_MISSING},
      {u"(uid={})", TEMPLATE_ELEMENT_MISSING},
      {u"(uid={Root.Request.\u0100})", TEMPLATE_ELEMENT_MISSING},
      {u"(uid={Root.Request.User)", TEMPLATE_MALFORMED},
      {u"(uid=})", TEMPLATE_MALFORMED},
      {u"(uid=jdoe)}", TEMPLATE_MALFORMED},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(expanded(c.text, ESCAPE_FOR_FILTER, REQUEST), c.result)
        << testing::PrintToString(c.text);
  }
}

// The value must stay a single attribute value between "cn=" and ",ou=people". A comma, plus,
// quote, backslash, angle bracket or semicolon gets a backslash wherever it stands, but "#" only
// at the start and a space only at either end. A lone space is both first and last and is still
// escaped once. Stars and parentheses, which a filter escapes, mean nothing here and stay.
TEST(TemplateExpansion, FillsInDnValuesAsOneAttributeValue) {
  struct Case {
    std::u16string value;
    std::u16string dn;
  } cases[] = {
      {u"Ann Smith", u"cn=Ann Smith,ou=people"},
      {u"Smith, Ann", u"cn=Smith\\, Ann,ou=people"},
      {u"a+b", u"cn=a\\+b,ou=people"},
      {u"say \"hi\"", u"cn=say \\\"hi\\\",ou=people"},
      {u"back\\slash", u"cn=back\\\\slash,ou=people"},
      {u"<x>", u"cn=\\<x\\>,ou=people"},
      {u"semi;colon", u"cn=semi\\;colon,ou=people"},
      {u"#hash", u"cn=\\#hash,ou=people"},
      {u"mid#hash", u"cn=mid#hash,ou=people"},
      {u" leading", u"cn=\\ leading,ou=people"},
      {u"trailing ", u"cn=trailing\\ ,ou=people"},
      {u" ", u"cn=\\ ,ou=people"},
      {u"inner space", u"cn=inner space,ou=people"},
      {u"*()", u"cn=*(),ou=people"},
      {u"a\0b"s, u"cn=a\\00b,ou=people"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(expanded(u"cn={Root.Name},ou=people", ESCAPE_FOR_DN, {{"Root.Name", c.value}}),
              (std::variant<std::u16string, TemplateOutcome>(c.dn)))
        << testing::PrintToString(c.value);
  }
}

// A result holds at most capacity - 1 units; the escapes count as they are written.
TEST(TemplateExpansion, RefusesAResultThatDoesNotFitTheBuffer) {
  // With the default capacity of 256 this is the longest text that fits, since one unit goes to
  // the closing zero.
  const std::u16string longest(255, u'x');
  EXPECT_EQ(expanded(longest, ESCAPE_FOR_FILTER, {}),
            (std::variant<std::u16string, TemplateOutcome>(longest)));
  EXPECT_EQ(expanded(longest + u"x", ESCAPE_FOR_FILTER, {}),
            (std::variant<std::u16string, TemplateOutcome>(TEMPLATE_TOO_LONG)));
  // 85 stars become 255 units of escapes; one more does not fit.
  const Values stars = {{"R.A", std::u16string(85, u'*')}, {"R.B", std::u16string(86, u'*')}};
  // Getting the text out of the variant throws if the expansion was refused, so a refusal fails
  // the test here as well. The 86 stars below would need 258 units.
  EXPECT_EQ(std::get<std::u16string>(expanded(u"{R.A}", ESCAPE_FOR_FILTER, stars)).size(), 255u);
  EXPECT_EQ(expanded(u"{R.B}", ESCAPE_FOR_FILTER, stars),
            (std::variant<std::u16string, TemplateOutcome>(TEMPLATE_TOO_LONG)));
  // A value that fits, in a buffer too small for the whole.
  EXPECT_EQ(expanded(u"(uid={Root.Request.User})", ESCAPE_FOR_FILTER, REQUEST, 10),
            (std::variant<std::u16string, TemplateOutcome>(TEMPLATE_TOO_LONG)));
  // The result "(uid=jdoe)" has 10 units and needs an eleventh for the closing zero, so 11 is the
  // smallest capacity that works and 10 is refused.
  EXPECT_EQ(expanded(u"(uid={Root.Request.User})", ESCAPE_FOR_FILTER, REQUEST, 11),
            (std::variant<std::u16string, TemplateOutcome>(u"(uid=jdoe)")));
}

}  // namespace
}  // namespace ostrel
