// An attribute description ("member;range=0-1499", "userCertificate;binary") as LDAP compares
// it: the type before the first option, in any case of its ASCII letters.
#pragma once

#include <cstddef>

namespace ostrel {

// Whether the two texts are the same but for the case of their ASCII letters, as LDAP
// compares attribute types and options (RFC 4512).
bool sameIgnoringAsciiCase(const char *a, size_t aLength, const char *b, size_t bLength);

// The length of the description's type: the part before its first ";", or the whole.
size_t attributeTypeLength(const char *description, size_t length);

}  // namespace ostrel
