// The benchmark's directory: generated people and a large subtree, as LDIF, and the lookups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::bench {

// The suffix of the benchmark's directories, whose entry suffixEntryLdif makes.
inline constexpr char SUFFIX[] = "dc=bench,dc=example";
// An ordinary user below it to bind as, where the root entry will not do: the rootdn is
// exempt from slapd's limits, and each replica has a root password of its own.
inline constexpr char READER_DN[] = "uid=reader,dc=bench,dc=example";
inline constexpr char READER_PASSWORD[] = "reader-secret";

inline constexpr int PEOPLE = 1000;
inline constexpr int BULK_ENTRIES = 10000;
// The result sizes of the large-result runs; every one is a prefix of the bulk entries.
inline constexpr int RESULT_SIZES[] = {1, 10, 100, 1000, 10000};

// One search: a subtree base and a filter.
struct Lookup {
  std::string base;
  std::string filter;
};

// LDIF below the entry `suffix` (which it leaves out): `people` inetOrgPerson entries under
// ou=people and `bulk` more under ou=bulk. Every one has ten attributes with thirteen
// values; objectClass is the multi-valued one.
std::string directoryLdif(std::string_view suffix, int people, int bulk);

// The reader's entry as LDIF, and the access lines that let it bind and read.
std::string readerEntryLdif();
std::vector<std::string> readerAccessLines();

// `count` lookups of one person each, spread over the people, in a fixed order.
std::vector<Lookup> personLookups(std::string_view suffix, int count, int people = PEOPLE);

// The lookup whose result is the first `size` bulk entries; `size` is 1 or a power of ten
// no larger than the bulk subtree.
Lookup bulkLookup(std::string_view suffix, int size, int bulk = BULK_ENTRIES);

}  // namespace ostrel::bench
