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

// Where a name or value is made wide for the host, which copies it when it is set: on the
// stack when short, nearly always, and otherwise on the heap. The room is the holder's own, so
// the holder stays where it was made: it can be neither copied nor moved.
struct TextRoom {
  CciChar shortText[256];
  WideCopy longText;

  // Not cleared when it is made: each text is written before it is read.
  TextRoom() {}
  TextRoom(const TextRoom &) = delete;
  TextRoom &operator=(const TextRoom &) = delete;
};

// A text made wide in a sink's room, terminated there: its units (null when no room could be
// had) and their count, which the host takes as an int (a longer text is cut at INT_MAX), and
// for a value whether it took its base64 form. Small enough to be handed back in registers.
struct WideText {
  const CciChar *units;
  int length;
  bool base64;
};

// The attributes whose values have a text form of their own.
enum Identifier { NO_IDENTIFIER, GUID_IDENTIFIER, SID_IDENTIFIER };

template <typename Sink>
bool walkEntries(LDAP *connection, LDAPMessage *result, const ResultTreeOptions &options,
                 Sink &sink);
Identifier identifierOf(const berval &description);
bool hasBinaryOption(const berval &description);
CciChar *textRoom(TextRoom &room, size_t units);

const CciChar ENTRY_NAME[] = u"Entry";

// Texts of fewer units than this are widened on the stack.
constexpr size_t SHORT_TEXT_UNITS = sizeof(TextRoom::shortText) / sizeof(CciChar);

// Builds the elements in the output message as the walk goes. A pending exception goes back
// at once; any other host failure is not examined here: the host takes an unknown (null)
// element as a failed call, so the walk goes on and only the copies can stop it. Each text is
// made wide into the sink's room (textRoom: room for `units` and a terminator, null when the
// heap has none), then handed on.
struct HostSink {
  int *rc;
  CciElement *resultsElement;
  CciElement *entryElement = nullptr;
  CciElement *attributeElement = nullptr;
  TextRoom room;

  bool entry() {
    entryElement = appendEntryElement(rc, resultsElement);
    return true;
  }
  bool beginAttribute() {
    attributeElement = appendAttributeElement(rc, entryElement);
    return true;
  }
  CciChar *textRoom(size_t units) { return ostrel::textRoom(room, units); }
  bool nameAttribute(const WideText &name) {
    nameAttributeElement(rc, attributeElement, name.units);
    room.longText.reset();
    return true;
  }
  bool text(ResultTextKind kind, const WideText &text) {
    appendTextElement(rc, kind == RESULT_TEXT_DN ? entryElement : attributeElement, kind,
                      text.units, text.length);
    room.longText.reset();
    return true;
  }
};

// Writes the same elements down, to be built from the record later: each text is made wide
// in its very place in the record.
struct RecordSink {
  ResultRecordBuilder &builder;

  bool entry() { return recordEntry(builder); }
  bool beginAttribute() { return true; }
  CciChar *textRoom(size_t units) { return recordTextRoom(builder, units); }
  bool nameAttribute(const WideText &name) {
    return recordText(builder, RESULT_ITEM_ATTRIBUTE, name.length);
  }
  bool text(ResultTextKind kind, const WideText &text) {
    return recordText(builder, resultItemOfText(kind), text.length);
  }
};

}  // namespace

bool appendSearchResults(int *rc, LDAP *connection, LDAPMessage *result, CciElement *resultsElement,
                         const ResultTreeOptions &options) {
  HostSink sink{rc, resultsElement, nullptr, nullptr, {}};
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
template <typename Sink>
[[gnu::always_inline]] inline WideText widenText(Sink &sink, const berval &text,
                                                 DirectoryEncoding encoding);
template <typename Sink>
WideText widenValue(Sink &sink, const berval &value, bool binaryAttribute,
                    const ResultTreeOptions &options);
template <typename Sink>
WideText widenIdentifier(Sink &sink, const berval &value, Identifier identifier);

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
    const WideText dn = widenText(sink, entryName, options.encoding);
    if (dn.units == nullptr || !sink.text(RESULT_TEXT_DN, dn)) return false;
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
    const WideText wideName = widenText(sink, shownName, options.encoding);
    if (wideName.units == nullptr || !sink.nameAttribute(wideName)) return false;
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
      const WideText text = widenIdentifier(sink, *value, identifier);
      if (text.units != nullptr) {
        if (!sink.text(RESULT_TEXT_VALUE, text)) return false;
        continue;
      }
    }
    // A value is made wide before its element, whose name its form may decide.
    const WideText text = options.base64Binary ? widenValue(sink, *value, binaryAttribute, options)
                                               : widenText(sink, *value, options.encoding);
    if (text.units == nullptr) return false;
    if (!sink.text(text.base64 ? RESULT_TEXT_BASE64_VALUE : RESULT_TEXT_VALUE, text)) {
      return false;
    }
  }
  return true;
}

CciChar *textRoom(TextRoom &room, size_t units) {
  if (units < SHORT_TEXT_UNITS) return room.shortText;
  if (units >= SIZE_MAX / sizeof(CciChar)) return nullptr;
  room.longText.reset(static_cast<CciChar *>(std::malloc((units + 1) * sizeof(CciChar))));
  return room.longText.get();
}

WideText wideText(const CciChar *units, size_t length, bool base64 = false) {
  return {units, length > INT_MAX ? INT_MAX : static_cast<int>(length), base64};
}

// `length` bytes as UTF-8 where they are valid UTF-8, into `units` (room for `length` units
// and a terminator: decoded UTF-8 never takes more units than its bytes), else one unit per
// byte, or, with `strict`, not at all (null units).
WideText decodeBytes(CciChar *units, const char *bytes, size_t length, bool strict) {
  size_t decoded = 0;
  if (decodeUtf8(bytes, length, units, &decoded)) {
    units[decoded] = 0;
    return wideText(units, decoded);
  }
  if (strict) return {nullptr, 0, false};
  widenInto(units, bytes, length);
  return wideText(units, length);
}

// A counted text (a name, a DN, or a value) as wide text up to its first zero byte, UTF-8
// decoded where it is valid UTF-8 and UTF-8 is asked for, one unit per byte otherwise. No byte
// past bv_len is read: a counted text in the search result has no terminator of its own.
// Compiled into each walk: it runs for every name and value, and as a call of its own (its
// registers saved and restored each time) it cost a further entry some 500 instructions.
template <typename Sink>
[[gnu::always_inline]] inline WideText widenText(Sink &sink, const berval &text,
                                                 DirectoryEncoding encoding) {
  const size_t length = text.bv_len == 0 ? 0 : strnlen(text.bv_val, text.bv_len);
  CciChar *units = sink.textRoom(length);
  if (units == nullptr) return {nullptr, 0, false};
  if (encoding == ENCODING_UTF_8) return decodeBytes(units, text.bv_val, length, false);
  widenInto(units, text.bv_val, length);
  return wideText(units, length);
}

template <typename Sink>
WideText encodeWhole(Sink &sink, const berval &value) {
  const size_t length = base64Length(value.bv_len);
  if (length == 0 && value.bv_len != 0) return {nullptr, 0, false};
  CciChar *units = sink.textRoom(length);
  if (units == nullptr) return {nullptr, 0, false};
  encodeBase64(value.bv_val, value.bv_len, units);
  return wideText(units, length, true);
}

// One value when base64 is asked for: whole and base64-encoded where it is binary, else as
// text, whole; null units when no room could be had for either.
template <typename Sink>
WideText widenValue(Sink &sink, const berval &value, bool binaryAttribute,
                    const ResultTreeOptions &options) {
  const bool holdsZero = value.bv_len != 0 && std::memchr(value.bv_val, 0, value.bv_len) != nullptr;
  if (!binaryAttribute && !holdsZero) {
    CciChar *units = sink.textRoom(value.bv_len);
    if (units == nullptr) return {nullptr, 0, false};
    if (options.encoding != ENCODING_UTF_8) {
      widenInto(units, value.bv_val, value.bv_len);
      return wideText(units, value.bv_len);
    }
    const WideText decoded = decodeBytes(units, value.bv_val, value.bv_len, true);
    if (decoded.units != nullptr) return decoded;
  }
  return encodeWhole(sink, value);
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

// The most units of an identifier's text, without the terminator.
constexpr size_t IDENTIFIER_MOST_UNITS = SID_TEXT_MOST_UNITS - 1;
static_assert(GUID_TEXT_UNITS <= IDENTIFIER_MOST_UNITS, "a GUID's text fits an identifier's room");

// The value's text form; null units for a value of another shape.
template <typename Sink>
WideText widenIdentifier(Sink &sink, const berval &value, Identifier identifier) {
  CciChar *units = sink.textRoom(IDENTIFIER_MOST_UNITS);
  if (units == nullptr) return {nullptr, 0, false};
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(value.bv_val);
  size_t length = 0;
  if (identifier == GUID_IDENTIFIER) {
    if (formatGuidText(bytes, value.bv_len, units)) length = GUID_TEXT_UNITS;
  } else {
    length = formatSidText(bytes, value.bv_len, units);
  }
  return length != 0 ? wideText(units, length) : WideText{nullptr, 0, false};
}

}  // namespace

}  // namespace ostrel
