// The entries of a search result as "Entry", attribute and "Value" elements of a message.
#include "lookup/result_tree.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "lookup/pending_exception.h"
#include "lookup/result_record.h"
#include "rules/attribute_description.h"
#include "text/base64.h"
#include "text/free_deleter.h"
#include "text/identifier_text.h"
#include "text/text_conversion.h"
#include "text/utf8_decoding.h"

namespace ostrel {

namespace {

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

// The attributes whose values have a text form of their own.
enum Identifier { NO_IDENTIFIER, GUID_IDENTIFIER, SID_IDENTIFIER };

template <typename Sink>
bool walkEntries(LDAP *connection, LDAPMessage *result, const ResultTreeOptions &options,
                 Sink &sink);
Identifier identifierOf(const berval &description);
bool widenIdentifier(const berval &value, Identifier identifier, WidenedText &wide);
bool widenText(const berval &text, DirectoryEncoding encoding, WidenedText &wide);
bool widenValue(const berval &value, bool binaryAttribute, const ResultTreeOptions &options,
                WidenedText &wide, bool *base64);
bool hasBinaryOption(const berval &description);

const CciChar ENTRY_NAME[] = u"Entry";

// Texts of fewer units than this are widened on the stack.
constexpr size_t SHORT_TEXT_UNITS = sizeof(WidenedText::shortText) / sizeof(CciChar);

// Builds the elements in the output message as the walk goes. A pending exception goes back
// at once; any other host failure is not examined here: the host takes an unknown (null)
// element as a failed call, so the walk goes on and only the copies can stop it.
struct HostSink {
  int *rc;
  CciElement *resultsElement;
  CciElement *entryElement = nullptr;
  CciElement *attributeElement = nullptr;

  bool entry() {
    entryElement = appendEntryElement(rc, resultsElement);
    return true;
  }
  bool beginAttribute() {
    attributeElement = appendAttributeElement(rc, entryElement);
    return true;
  }
  bool nameAttribute(const WidenedText &name) {
    nameAttributeElement(rc, attributeElement, name.text);
    return true;
  }
  bool text(ResultTextKind kind, const WidenedText &text) {
    appendTextElement(rc, kind == RESULT_TEXT_DN ? entryElement : attributeElement, kind, text.text,
                      text.length);
    return true;
  }
};

// Writes the same elements down, to be built from the record later.
struct RecordSink {
  ResultRecordBuilder &builder;

  bool entry() { return recordItem(builder, RESULT_ITEM_ENTRY, nullptr, 0); }
  bool beginAttribute() { return true; }
  bool nameAttribute(const WidenedText &name) {
    return recordItem(builder, RESULT_ITEM_ATTRIBUTE, name.text, name.length);
  }
  bool text(ResultTextKind kind, const WidenedText &text) {
    return recordItem(builder, resultItemOfText(kind), text.text, text.length);
  }
};

}  // namespace

bool appendSearchResults(int *rc, LDAP *connection, LDAPMessage *result, CciElement *resultsElement,
                         const ResultTreeOptions &options) {
  HostSink sink{rc, resultsElement};
  return walkEntries(connection, result, options, sink);
}

bool recordSearchResults(LDAP *connection, LDAPMessage *result, const ResultTreeOptions &options,
                         ResultRecordBuilder &builder) {
  RecordSink sink{builder};
  return walkEntries(connection, result, options, sink);
}

CciElement *appendEntryElement(int *rc, CciElement *resultsElement) {
  return appendNamedElement(rc, resultsElement, ENTRY_NAME);
}

CciElement *appendNamedElement(int *rc, CciElement *parent, const CciChar *name) {
  CciElement *element = cniCreateElementAsLastChild(rc, parent);
  handBackPendingException(rc);
  cniSetElementName(rc, element, name);
  handBackPendingException(rc);
  cniSetElementType(rc, element, ELEMENT_TYPE_NAME);
  handBackPendingException(rc);
  return element;
}

CciElement *appendAttributeElement(int *rc, CciElement *entryElement) {
  CciElement *attributeElement = cniCreateElementAsLastChild(rc, entryElement);
  handBackPendingException(rc);
  return attributeElement;
}

void nameAttributeElement(int *rc, CciElement *attributeElement, const CciChar *name) {
  cniSetElementName(rc, attributeElement, name);
  handBackPendingException(rc);
  cniSetElementType(rc, attributeElement, ELEMENT_TYPE_NAME);
  handBackPendingException(rc);
}

namespace {

template <typename Sink>
bool walkAttributes(LDAP *connection, LDAPMessage *entry, const ResultTreeOptions &options,
                    Sink &sink);
template <typename Sink>
bool walkValues(const berval *values, bool binaryAttribute, Identifier identifier,
                const ResultTreeOptions &options, Sink &sink);

// The rules of the result tree, written once for both sinks: one "Entry" per entry, its "DN"
// when asked for, one element per attribute, one per value in the form the options give it.
template <typename Sink>
bool walkEntries(LDAP *connection, LDAPMessage *result, const ResultTreeOptions &options,
                 Sink &sink) {
  for (LDAPMessage *entry = ldap_first_entry(connection, result); entry != nullptr;
       entry = ldap_next_entry(connection, entry)) {
    if (!sink.entry() || !walkAttributes(connection, entry, options, sink)) return false;
  }
  return true;
}

template <typename Sink>
bool walkAttributes(LDAP *connection, LDAPMessage *entry, const ResultTreeOptions &options,
                    Sink &sink) {
  // One pass over the entry: each attribute comes with its values, both pointing into the
  // search result, where fetching the values by name would scan the entry again for every
  // attribute. The position record starts behind the entry's name.
  BerElement *record = nullptr;
  berval entryName = {0, nullptr};
  int code = ldap_get_dn_ber(connection, entry, &record, &entryName);
  LdapPositionRecord position{record};
  if (code != LDAP_SUCCESS) return true;
  if (options.includeDn) {
    WidenedText dn;
    if (!widenText(entryName, options.encoding, dn) || !sink.text(RESULT_TEXT_DN, dn)) {
      return false;
    }
  }
  for (;;) {
    berval name = {0, nullptr};
    berval *values = nullptr;
    code = ldap_get_attribute_ber(connection, entry, position.get(), &name, &values);
    LdapBerValues ownedValues{values};
    if (code != LDAP_SUCCESS || name.bv_val == nullptr) return true;

    // An attribute that came in ranges goes on whole, under its name without the range.
    const RangeFollowUp *followUp =
        options.ranges != nullptr ? findRangeFollowUp(options.ranges, entry, name) : nullptr;
    const berval shownName =
        followUp != nullptr ? berval{followUp->plainNameLength, followUp->plainName} : name;
    if (!sink.beginAttribute()) return false;
    {
      WidenedText wideName;
      if (!widenText(shownName, options.encoding, wideName) || !sink.nameAttribute(wideName)) {
        return false;
      }
    }
    // Counted values: one that holds a zero byte is cut there below (or written whole in
    // base64), where ldap_get_values would give no values at all for its attribute.
    bool binaryAttribute = options.base64Binary && hasBinaryOption(name);
    Identifier identifier = options.identifierText ? identifierOf(name) : NO_IDENTIFIER;
    if (values != nullptr && !walkValues(values, binaryAttribute, identifier, options, sink)) {
      return false;
    }
    for (const RangePart *part = followUp != nullptr ? followUp->firstPart : nullptr;
         part != nullptr; part = part->next) {
      if (part->values != nullptr &&
          !walkValues(part->values, binaryAttribute, identifier, options, sink)) {
        return false;
      }
    }
  }
}

template <typename Sink>
bool walkValues(const berval *values, bool binaryAttribute, Identifier identifier,
                const ResultTreeOptions &options, Sink &sink) {
  for (const berval *value = values; value->bv_val != nullptr; ++value) {
    if (identifier != NO_IDENTIFIER) {
      WidenedText text;
      if (widenIdentifier(*value, identifier, text)) {
        if (!sink.text(RESULT_TEXT_VALUE, text)) return false;
        continue;
      }
    }
    // A value is made wide before its element, whose name its form may decide.
    WidenedText text;
    bool base64 = false;
    bool widened = options.base64Binary
                       ? widenValue(*value, binaryAttribute, options, text, &base64)
                       : widenText(*value, options.encoding, text);
    if (!widened) return false;
    if (!sink.text(base64 ? RESULT_TEXT_BASE64_VALUE : RESULT_TEXT_VALUE, text)) return false;
  }
  return true;
}

// Room for `units` code units and a terminator: on the stack when short, nearly always, and
// otherwise on the heap. Null when the heap has no room.
CciChar *reserveUnits(WidenedText &wide, size_t units) {
  if (units < SHORT_TEXT_UNITS) return wide.shortText;
  if (units >= SIZE_MAX / sizeof(CciChar)) return nullptr;
  wide.longText.reset(static_cast<CciChar *>(std::malloc((units + 1) * sizeof(CciChar))));
  return wide.longText.get();
}

void setLength(WidenedText &wide, CciChar *units, size_t length) {
  units[length] = 0;
  wide.text = units;
  // The host takes the length as an int; the bound keeps a huge value from turning negative.
  wide.length = length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

enum Widening { WIDENED, NOT_UTF8, NO_ROOM };

// The first `length` bytes of `text` as wide text: UTF-8 decoded where they are valid UTF-8
// and UTF-8 is asked for, one unit per byte otherwise, or, when `strict` is set, NOT_UTF8
// for bytes that are not valid UTF-8 (nothing meaningful is written then). Compiled into each
// walk, as widenText is: it runs for every name and value, and as a call of its own (its
// registers saved and restored each time) it cost about a quarter of the widening.
[[gnu::always_inline]] inline Widening widenBytes(const char *bytes, size_t length,
                                                  DirectoryEncoding encoding, bool strict,
                                                  WidenedText &wide) {
  CciChar *units = reserveUnits(wide, length);
  if (units == nullptr) return NO_ROOM;
  if (encoding == ENCODING_UTF_8) {
    size_t decoded = 0;
    if (decodeUtf8(bytes, length, units, &decoded)) {
      setLength(wide, units, decoded);
      return WIDENED;
    }
    if (strict) return NOT_UTF8;
  }
  widenInto(units, bytes, length);
  setLength(wide, units, length);
  return WIDENED;
}

// A counted text (a name, a DN, or a value) as wide text up to its first zero byte. No byte
// past bv_len is read: a counted text in the search result has no terminator of its own.
[[gnu::always_inline]] inline bool widenText(const berval &text, DirectoryEncoding encoding,
                                             WidenedText &wide) {
  size_t length = text.bv_len == 0 ? 0 : strnlen(text.bv_val, text.bv_len);
  return widenBytes(text.bv_val, length, encoding, false, wide) == WIDENED;
}

bool encodeWhole(const berval &value, WidenedText &wide) {
  size_t length = base64Length(value.bv_len);
  if (length == 0 && value.bv_len != 0) return false;
  CciChar *units = reserveUnits(wide, length);
  if (units == nullptr) return false;
  encodeBase64(value.bv_val, value.bv_len, units);
  setLength(wide, units, length);
  return true;
}

// One value when base64 is asked for: whole and base64-encoded where it is binary, else as
// text; `*base64` tells which form it took. False when no room could be had for either.
bool widenValue(const berval &value, bool binaryAttribute, const ResultTreeOptions &options,
                WidenedText &wide, bool *base64) {
  bool holdsZero = value.bv_len != 0 && std::memchr(value.bv_val, 0, value.bv_len) != nullptr;
  *base64 = binaryAttribute || holdsZero;
  if (!*base64) {
    Widening widened = widenBytes(value.bv_val, value.bv_len, options.encoding, true, wide);
    if (widened != NOT_UTF8) return widened == WIDENED;
    *base64 = true;
  }
  return encodeWhole(value, wide);
}

bool equalsIgnoringAsciiCase(const char *text, size_t length, const char *name) {
  return sameIgnoringAsciiCase(text, length, name, std::strlen(name));
}

// Whether an attribute description such as "userCertificate;binary" carries the option
// "binary" (options are case-insensitive, and in any order behind the type).
bool hasBinaryOption(const berval &description) {
  const char *text = description.bv_val;
  size_t length = description.bv_len;
  const char *end = text + length;
  const char *option = static_cast<const char *>(std::memchr(text, ';', length));
  while (option != nullptr) {
    const char *start = option + 1;
    option = static_cast<const char *>(std::memchr(start, ';', static_cast<size_t>(end - start)));
    const char *stop = option != nullptr ? option : end;
    if (equalsIgnoringAsciiCase(start, static_cast<size_t>(stop - start), "binary")) return true;
  }
  return false;
}

// By the attribute's type, the part before any option (names are case-insensitive).
Identifier identifierOf(const berval &description) {
  const size_t length = attributeTypeLength(description.bv_val, description.bv_len);
  if (equalsIgnoringAsciiCase(description.bv_val, length, "objectguid")) return GUID_IDENTIFIER;
  if (equalsIgnoringAsciiCase(description.bv_val, length, "objectsid")) return SID_IDENTIFIER;
  return NO_IDENTIFIER;
}

// The value's text form; false for a value of another shape.
bool widenIdentifier(const berval &value, Identifier identifier, WidenedText &wide) {
  static_assert(GUID_TEXT_UNITS < SHORT_TEXT_UNITS && SID_TEXT_MOST_UNITS <= SHORT_TEXT_UNITS,
                "an identifier's text fits the stack buffer");
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(value.bv_val);
  size_t length = 0;
  if (identifier == GUID_IDENTIFIER) {
    if (formatGuidText(bytes, value.bv_len, wide.shortText)) length = GUID_TEXT_UNITS;
  } else {
    length = formatSidText(bytes, value.bv_len, wide.shortText);
  }
  if (length == 0) return false;
  setLength(wide, wide.shortText, length);
  return true;
}

}  // namespace

}  // namespace ostrel
