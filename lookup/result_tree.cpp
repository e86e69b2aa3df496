// The entries of a search result as "Entry", attribute and "Value" elements of a message.
#include "lookup/result_tree.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "text/text_conversion.h"

namespace ostrel {

namespace {

bool appendAttributes(int *rc, LDAP *connection, LDAPMessage *entry, CciElement *entryElement);
bool appendValues(int *rc, const berval *values, CciElement *attributeElement);

// A name or value made wide for the host, which copies it when it is set. `text` points
// into the holder itself (its stack buffer) or to its heap copy, so the holder stays where
// it was made: it can be neither copied nor moved.
struct WidenedText {
  CciChar shortText[256];
  WideCopy longText;
  const CciChar *text = nullptr;
  int length = 0;

  WidenedText() = default;
  WidenedText(const WidenedText &) = delete;
  WidenedText &operator=(const WidenedText &) = delete;
};
bool widenCountedText(const berval &text, WidenedText &wide);

const CciChar ENTRY_NAME[] = u"Entry";
const CciChar VALUE_NAME[] = u"Value";

// Texts shorter than this (in bytes) are widened on the stack.
constexpr size_t SHORT_TEXT_UNITS = sizeof(WidenedText::shortText) / sizeof(CciChar);

}  // namespace

bool appendSearchResults(int *rc, LDAP *connection, LDAPMessage *result,
                         CciElement *resultsElement) {
  for (LDAPMessage *entry = ldap_first_entry(connection, result); entry != nullptr;
       entry = ldap_next_entry(connection, entry)) {
    // A host failure is not examined here: the host takes an unknown (null) element as a
    // failed call, so the walk goes on and only the copies can stop it.
    CciElement *entryElement = cniCreateElementAsLastChild(rc, resultsElement);
    cniSetElementName(rc, entryElement, ENTRY_NAME);
    cniSetElementType(rc, entryElement, ELEMENT_TYPE_NAME);
    if (!appendAttributes(rc, connection, entry, entryElement)) return false;
  }
  return true;
}

namespace {

bool appendAttributes(int *rc, LDAP *connection, LDAPMessage *entry, CciElement *entryElement) {
  // One pass over the entry: each attribute comes with its values, both pointing into the
  // search result, where fetching the values by name would scan the entry again for every
  // attribute. The position record starts behind the entry's name.
  BerElement *record = nullptr;
  berval entryName = {0, nullptr};
  int code = ldap_get_dn_ber(connection, entry, &record, &entryName);
  LdapPositionRecord position{record};
  if (code != LDAP_SUCCESS) return true;
  for (;;) {
    berval name = {0, nullptr};
    berval *values = nullptr;
    code = ldap_get_attribute_ber(connection, entry, position.get(), &name, &values);
    LdapBerValues ownedValues{values};
    if (code != LDAP_SUCCESS || name.bv_val == nullptr) return true;

    CciElement *attributeElement = cniCreateElementAsLastChild(rc, entryElement);
    {
      WidenedText wideName;
      if (!widenCountedText(name, wideName)) return false;
      cniSetElementName(rc, attributeElement, wideName.text);
    }
    cniSetElementType(rc, attributeElement, ELEMENT_TYPE_NAME);
    // Counted values: one that holds a zero byte is cut there below, where ldap_get_values
    // would give no values at all for its attribute.
    if (values != nullptr && !appendValues(rc, values, attributeElement)) return false;
  }
}

bool appendValues(int *rc, const berval *values, CciElement *attributeElement) {
  for (const berval *value = values; value->bv_val != nullptr; ++value) {
    CciElement *valueElement = cniCreateElementAsLastChild(rc, attributeElement);
    cniSetElementName(rc, valueElement, VALUE_NAME);
    cniSetElementType(rc, valueElement, ELEMENT_TYPE_NAME);
    CciElement *valueChild = cniCreateElementAsLastChild(rc, valueElement);
    cniSetElementType(rc, valueChild, ELEMENT_TYPE_VALUE);
    WidenedText text;
    if (!widenCountedText(*value, text)) return false;
    cniSetElementCharacterValue(rc, valueChild, text.text, text.length);
  }
  return true;
}

// A counted text (a value, or a name) as wide text up to its first zero byte, with its length
// in code units. No byte past bv_len is read: a counted text in the search result has no
// terminator of its own. Short texts, nearly all of them, are widened on the stack; a longer
// one gets a heap copy. False when that copy could not be made.
bool widenCountedText(const berval &text, WidenedText &wide) {
  size_t length = text.bv_len == 0 ? 0 : strnlen(text.bv_val, text.bv_len);
  // The host takes the length as an int; the bound keeps a huge value from turning negative.
  wide.length = length > INT_MAX ? INT_MAX : static_cast<int>(length);
  if (length < SHORT_TEXT_UNITS) {
    widenInto(wide.shortText, text.bv_val, length);
    wide.text = wide.shortText;
    return true;
  }
  NarrowCopy terminated{static_cast<char *>(std::malloc(length + 1))};
  if (!terminated) return false;
  std::memcpy(terminated.get(), text.bv_val, length);
  terminated.get()[length] = '\0';
  wide.longText.reset(toWideCopy(terminated.get()));
  wide.text = wide.longText.get();
  return wide.text != nullptr;
}

}  // namespace

}  // namespace ostrel
