// The entries of a search result as "Entry", attribute and "Value" elements of a message.
#pragma once

#include "lookup/pending_exception.h"
#include "plugin/host_interface.h"
#include "rules/ldap_holders.h"
#include "rules/range_values.h"
#include "text/directory_encoding.h"

namespace ostrel {

// How the entries are shown; the defaults show each value as text, one byte a unit, without a DN.
struct ResultTreeOptions {
  // How names and values are decoded: one unit per byte, or UTF-8 where a value is valid
  // UTF-8 (any other is taken one unit per byte, so that nothing is lost).
  DirectoryEncoding encoding = ENCODING_ISO_8859_1;
  // Values of a ";binary" attribute, values that hold a zero byte and (with UTF-8) values
  // that are not UTF-8, whole and base64-encoded under "Base64Value"; otherwise a value is
  // cut at its first zero byte.
  bool base64Binary = false;
  // Each "Entry" gets a first child "DN" that holds the entry's name.
  bool includeDn = false;
  // Values of objectGUID and objectSid of the right shape in their text forms; any other is
  // shown as the options above say.
  bool identifierText = false;
  // The rest of the attributes that came in ranges: each goes on whole, under its name
  // without the range option. Set per search, not an option of the node.
  const RangeFollowUp *ranges = nullptr;
};

// One "Entry" element per entry of `result` under `resultsElement`, with its attributes and
// their "Value" elements. False when a wide copy could not be made: the walk stops there.
bool appendSearchResults(int *rc, LDAP *connection, LDAPMessage *result, CciElement *resultsElement,
                         const ResultTreeOptions &options);

struct ResultRecordBuilder;
// The same walk, into a record (lookup/result_record.h) in place of the message. False when
// the record could not take it all.
bool recordSearchResults(LDAP *connection, LDAPMessage *result, const ResultTreeOptions &options,
                         ResultRecordBuilder &builder);

// The elements of the tree, each with its host calls in their order: create, name, type,
// value. The walk and the replay of a record both build with these alone.
enum ResultTextKind { RESULT_TEXT_DN, RESULT_TEXT_VALUE, RESULT_TEXT_BASE64_VALUE };
CciElement *appendEntryElement(int *rc, CciElement *resultsElement);
// An attribute element is created before its name is made wide, and named after.
CciElement *appendAttributeElement(int *rc, CciElement *entryElement);
void nameAttributeElement(int *rc, CciElement *attributeElement, const CciChar *name);
// By ResultTextKind.
inline const CciChar *const TEXT_ELEMENT_NAMES[] = {u"DN", u"Value", u"Base64Value"};
// A "DN", "Value" or "Base64Value" element under `parent`, with one unnamed value child that
// holds `text` (terminated, `length` units without the terminator). Inline: it is made for
// every value, and as a call of its own its set-up cost a tenth of its work.
inline void appendTextElement(int *rc, CciElement *parent, ResultTextKind kind, const CciChar *text,
                              int length) {
  CciElement *element = cniCreateElementAsLastChild(rc, parent);
  handBackPendingException(rc);
  cniSetElementName(rc, element, TEXT_ELEMENT_NAMES[kind]);
  handBackPendingException(rc);
  cniSetElementType(rc, element, ELEMENT_TYPE_NAME);
  handBackPendingException(rc);
  CciElement *valueChild = cniCreateElementAsLastChild(rc, element);
  handBackPendingException(rc);
  cniSetElementType(rc, valueChild, ELEMENT_TYPE_VALUE);
  handBackPendingException(rc);
  cniSetElementCharacterValue(rc, valueChild, text, length);
  handBackPendingException(rc);
}
// A name element under any name, as "Entry" is one.
CciElement *appendNamedElement(int *rc, CciElement *parent, const CciChar *name);

}  // namespace ostrel
