// Generates the benchmark directory and the searches that the measurements make against it.
#include "bench/directory_data.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace ostrel::bench {
namespace {

// Generates LDIF text for two units of made-up people, and searches whose matches are known in
// advance. An entry's values depend only on its number, prefix and parent, so the same arguments
// always give the same directory. The lookups build their filters from the same uid scheme, so
// they must be given the suffix and sizes that directoryLdif was given, or they ask for entries
// that do not exist.
constexpr std::array GIVEN_NAMES{"Ada",   "Blaise", "Carla", "Dmitri", "Edith",  "Farid",
                                 "Greta", "Hiro",   "Ines",  "Jonas",  "Kamala", "Lior"};
constexpr std::array FAMILY_NAMES{"Abbott", "Brandt", "Castillo", "Dubois", "Eriksen", "Fischer",
                                  "Gallo",  "Haddad", "Ivanova",  "Jensen", "Kowalski"};
constexpr std::array TITLES{"Engineer", "Analyst", "Manager", "Architect", "Operator"};

// Every uid has four digits, so that a prefix of zeros selects a power of ten of entries.
std::string fourDigits(int number) {
  // The padding makes 37 into "0037", and the modulo keeps larger numbers to four digits.
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", number % 10000);
  return digits;
}

std::string personEntry(char prefix, int number, const std::string &parent) {
  const std::string uid = prefix + fourDigits(number);
  const std::string given = GIVEN_NAMES[number % GIVEN_NAMES.size()];
  // The family name changes every seven numbers and the given name every one: 25 is Blaise (25 %
  // 12 = 1) Dubois (25 / 7 = 3). Full names repeat, so only the uid tells entries apart.
  const std::string family = FAMILY_NAMES[(number / 7) % FAMILY_NAMES.size()];
  std::string entry;
  entry += "dn: uid=" + uid + "," + parent + "\n";
  entry += "objectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n";
  entry += "objectClass: inetOrgPerson\n";
  entry += "uid: " + uid + "\n";
  entry += "cn: " + given + " " + family + "\n";
  entry += "sn: " + family + "\n";
  entry += "givenName: " + given + "\n";
  entry += "mail: " + uid + "@example.org\n";
  entry += "telephoneNumber: +44 20 7946 " + fourDigits(number) + "\n";
  entry += "title: " + std::string(TITLES[number % TITLES.size()]) + "\n";
  entry += "departmentNumber: " + std::to_string(100 + number % 40) + "\n";
  // The second newline leaves the blank line that ends an LDIF record.
  entry += "employeeNumber: " + std::to_string(100000 + number) + "\n\n";
  return entry;
}

std::string unitEntry(const std::string &unit, std::string_view suffix) {
  return "dn: ou=" + unit + "," + std::string(suffix) +
         "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
}

}  // namespace

std::string readerEntryLdif() {
  return std::string("dn: ") + READER_DN +
         "\nobjectClass: account\nobjectClass: simpleSecurityObject\nuid: reader\n"
         "userPassword: " +
         READER_PASSWORD + "\n";
}

std::vector<std::string> readerAccessLines() {
  return {"access to attrs=userPassword by anonymous auth by * none", "access to * by * read"};
}

std::string directoryLdif(std::string_view suffix, int people, int bulk) {
  // Numbers run from 0 to 9999 at most. An entry numbered 10000 would wrap to uid 0000 and repeat
  // an existing DN.
  if (people > 10000 || bulk > 10000) {
    throw std::invalid_argument("uids have four digits: at most 10000 entries per unit");
  }
  std::string ldif;
  ldif.reserve(static_cast<std::size_t>(people + bulk) * 400);
  const std::string peopleUnit = "ou=people," + std::string(suffix);
  // A unit comes before its people because an entry can only be added under a parent that exists.
  ldif += unitEntry("people", suffix);
  for (int i = 0; i < people; ++i) ldif += personEntry('p', i, peopleUnit);
  const std::string bulkUnit = "ou=bulk," + std::string(suffix);
  ldif += unitEntry("bulk", suffix);
  for (int i = 0; i < bulk; ++i) ldif += personEntry('b', i, bulkUnit);
  return ldif;
}

std::vector<Lookup> personLookups(std::string_view suffix, int count, int people) {
  std::vector<Lookup> lookups;
  const std::string base = "ou=people," + std::string(suffix);
  // A stride coprime to the number of people visits different entries in a scattered order.
  for (int i = 0; i < count; ++i) {
    // With 1000 people the first lookups ask for p0017, p0406, p0795 and p0184, and no uid recurs
    // within the first 1000. `people` must not be zero.
    lookups.push_back({base, "(uid=p" + fourDigits((i * 389 + 17) % people) + ")"});
  }
  return lookups;
}

Lookup bulkLookup(std::string_view suffix, int size, int bulk) {
  int digits = 4;  // size 10^k keeps 4 - k zeros of the prefix
  for (int n = size; n > 1; n /= 10) {
    if (n % 10 != 0) throw std::invalid_argument("a result size is 1 or a power of ten");
    --digits;
  }
  // A size above 10000 makes `digits` negative, which must be caught before it becomes an unsigned
  // length below.
  if (digits < 0 || size > bulk) throw std::invalid_argument("result larger than the subtree");
  // Size 100 leaves two zeros, and "(uid=b00*)" matches b0000 to b0099. Size 10000 leaves none and
  // matches the whole unit. A single entry is asked for by equality instead of by prefix.
  const std::string filter =
      size == 1 ? "(uid=b0000)"
                : "(uid=b" + std::string(static_cast<std::size_t>(digits), '0') + "*)";
  return {"ou=bulk," + std::string(suffix), filter};
}

}  // namespace ostrel::bench
