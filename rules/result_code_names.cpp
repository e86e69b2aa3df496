// The result codes of RFC 4511 (section 4.1.9 and appendix A) and their names; the few that
// later RFCs added and servers send (cancel, assertion, authorization denied) too.
#include "rules/result_code_names.h"

#include <cstddef>

namespace ostrel {

namespace {

struct CodeName {
  int code;
  const char *name;
};

// The codes have gaps (9 and 15, for example), so a code is not its row's index: each row carries
// its own, and rows may be added in any place.
const CodeName CODE_NAMES[] = {
    {0, "success"},
    {1, "operationsError"},
    {2, "protocolError"},
    {3, "timeLimitExceeded"},
    {4, "sizeLimitExceeded"},
    {5, "compareFalse"},
    {6, "compareTrue"},
    {7, "authMethodNotSupported"},
    {8, "strongerAuthRequired"},
    {10, "referral"},
    {11, "adminLimitExceeded"},
    {12, "unavailableCriticalExtension"},
    {13, "confidentialityRequired"},
    {14, "saslBindInProgress"},
    {16, "noSuchAttribute"},
    {17, "undefinedAttributeType"},
    {18, "inappropriateMatching"},
    {19, "constraintViolation"},
    {20, "attributeOrValueExists"},
    {21, "invalidAttributeSyntax"},
    {32, "noSuchObject"},
    {33, "aliasProblem"},
    {34, "invalidDNSyntax"},
    {36, "aliasDereferencingProblem"},
    {48, "inappropriateAuthentication"},
    {49, "invalidCredentials"},
    {50, "insufficientAccessRights"},
    {51, "busy"},
    {52, "unavailable"},
    {53, "unwillingToPerform"},
    {54, "loopDetect"},
    {64, "namingViolation"},
    {65, "objectClassViolation"},
    {66, "notAllowedOnNonLeaf"},
    {67, "notAllowedOnRDN"},
    {68, "entryAlreadyExists"},
    {69, "objectClassModsProhibited"},
    {71, "affectsMultipleDSAs"},
    {80, "other"},
    {118, "canceled"},
    {119, "noSuchOperation"},
    {120, "tooLate"},
    {121, "cannotCancel"},
    {122, "assertionFailed"},
    {123, "authorizationDenied"},
};

}  // namespace

// Gives a pointer to a string literal, which stays valid for the life of the program and must not
// be freed. Code 10 gives "referral"; 9 has no row and gives null, so a caller must check before
// printing the name.
const char *resultCodeName(int code) {
  // The scan compares codes one by one and takes the first match, so a code entered twice would
  // show only its earlier name.
  for (const CodeName &entry : CODE_NAMES)
    if (entry.code == code) return entry.name;
  return nullptr;
}

}  // namespace ostrel
