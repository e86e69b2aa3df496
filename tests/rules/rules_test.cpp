// The node's host-free rules that the module and the runner share: integer texts, the
// element path walk over the tree interface, option values, where a connection's walk over
// the Server list starts, what its dns: items stand for, and where each text goes.
#include <gtest/gtest.h>
#include <ldap.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rules/directory_texts.h"
#include "rules/dns_server_items.h"
#include "rules/element_path.h"
#include "rules/integer_text.h"
#include "rules/option_values.h"
#include "rules/server_list.h"

namespace ostrel {
namespace {

TEST(IntegerText, ReadsAsTheNodeReadsASetting) {
  // Leading spaces and a sign are accepted and reading stops at the first character that is no
  // digit, so "  -12x" gives -12. A text without a number gives 0, and a number beyond 32 bits
  // stops at the nearest limit instead of wrapping.
  const struct {
    std::u16string text;
    int32_t number;
  } cases[] = {
      {u"5", 5},
      {u"  -12x", -12},
      {u"+7", 7},
      {u"", 0},
      {u"yes", 0},
      {std::u16string(19, u' ') + u"5", 0},  // only the first 19 units are read
      {std::u16string(18, u' ') + u"5", 5},
      {u"99999999999", INT32_MAX},
      {u"-99999999999", INT32_MIN},
  };
  for (const auto &c : cases) EXPECT_EQ(readIntegerText(c.text.c_str()), c.number);
  // Thirty spaces would use up the 19 units of readIntegerText() and give 0; here the number
  // behind them still counts.
  EXPECT_EQ(readPortNumber((std::string(30, ' ') + "636").c_str()), 636);  // a port reads whole
  EXPECT_EQ(readPortNumber("389ldap"), 389);
  EXPECT_EQ(countOrNone(-3), 0);
}

// A tree of the test's own, satisfying the interface as the runner's message tree does.
struct Node {
  std::u16string name;
  std::vector<Node> children;
};
// Siblings lie side by side in one vector, so the next one is simply the following address. A null
// previous asks for the first child, and null comes back after the last.
void *nextChild(void *, void *parent, void *previous) {
  std::vector<Node> &children = static_cast<Node *>(parent)->children;
  if (previous == nullptr) return children.empty() ? nullptr : children.data();
  Node *next = static_cast<Node *>(previous) + 1;
  return next == children.data() + children.size() ? nullptr : next;
}
// The buffer must hold ELEMENT_NAME_UNITS units. A longer name is cut to leave room for the zero,
// which copy() does not write itself.
void readName(void *, void *element, CciChar *name) {
  const std::u16string &text = static_cast<Node *>(element)->name;
  text.copy(name, ELEMENT_NAME_UNITS - 1);
  name[std::min<size_t>(text.size(), ELEMENT_NAME_UNITS - 1)] = 0;
}
// Adding a child may move its siblings to new memory, so pointers to them are good only until the
// same parent gets another child.
void *createChild(void *, void *parent, const CciChar *name) {
  Node *node = static_cast<Node *>(parent);
  node->children.push_back(Node{name, {}});
  return &node->children.back();
}

TEST(ElementPath, WalksAnyTreeAsTheNodeWalksTheHosts) {
  Node root{u"Root", {{u"Request", {{u"Caf\u00e9", {}}, {u"Base", {}}, {u"Base", {}}}}}};
  const ElementTree tree{nextChild, readName, createChild, nullptr};
  // The expected pointers rest on this one, so the table is checked before anything is added below
  // the root, which could move Request.
  Node *request = &root.children[0];
  const struct {
    const char *path;
    void *found;
  } cases[] = {
      {"Root.Request.Caf\xE9", &request->children[0]},   // one byte a unit, read unsigned
      {"Anything.Request.Base", &request->children[1]},  // the first is never compared
      {"Root.Request.base", nullptr},
      {"Root", nullptr},
      {"Root.Request.Base.Deeper", nullptr},
      {"Root.Request.", nullptr},  // an empty last name names no element here
      {"Root..Base", nullptr},
  };
  // The path parsed once walks to the very element that its text walks to.
  const auto parsed = [](const char *path) {
    ElementPath made;
    parseElementPath(path, made);
    return made;
  };
  for (const auto &c : cases) {
    EXPECT_EQ(walkElementPath(tree, &root, c.path, false, nullptr), c.found) << c.path;
    EXPECT_EQ(walkParsedPath(tree, &root, parsed(c.path), false), c.found) << c.path;
  }
  // Neither Directory nor Entries exists yet, so both are made on the way. The next two checks
  // reach the same element with and without creating, which shows that an existing one is reused
  // and not doubled.
  void *made = walkElementPath(tree, &root, "Root.Directory.Entries", true, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(walkElementPath(tree, &root, "Root.Directory.Entries", false, nullptr), made);
  EXPECT_EQ(walkParsedPath(tree, &root, parsed("Root.Directory.Entries"), true), made);
  // Goes in beside Entries and may move it, which is why the earlier pointer is not compared again
  // from here on.
  void *parsedMade = walkParsedPath(tree, &root, parsed("Root.Directory.Parsed"), true);
  ASSERT_NE(parsedMade, nullptr);
  EXPECT_EQ(walkElementPath(tree, &root, "Root.Directory.Parsed", false, nullptr), parsedMade);
  // A path of one name has no step below the root: with creating on it gives the root itself, with
  // it off it gives null, as in the table above.
  EXPECT_EQ(walkElementPath(tree, &root, "Root", true, nullptr), &root);
  EXPECT_EQ(walkParsedPath(tree, &root, parsed("Root"), true), &root);
  EXPECT_EQ(walkParsedPath(tree, &root, parsed("Root"), false), nullptr);
}

TEST(OptionValues, AreReadByTheirTables) {
  EXPECT_EQ(optionValueIndex("one", SCOPE_VALUES, SCOPE_VALUE_COUNT), SCOPE_ONE);
  EXPECT_EQ(optionValueIndex(u"GSSAPI", BIND_METHOD_VALUES, BIND_METHOD_VALUE_COUNT),
            BIND_METHOD_GSSAPI);
  // Case counts, and a text that matches no entry gives the table's count, one past the last
  // index.
  EXPECT_EQ(optionValueIndex("One", SCOPE_VALUES, SCOPE_VALUE_COUNT), SCOPE_VALUE_COUNT);
  EXPECT_EQ(optionValueIndex("\xE9", SCOPE_VALUES, SCOPE_VALUE_COUNT), SCOPE_VALUE_COUNT);
  int scope = -1;
  EXPECT_TRUE(scopeOfValue(SCOPE_DEFAULT, &scope));
  EXPECT_EQ(scope, LDAP_SCOPE_SUBTREE);
  // The index for an unknown text is refused here, so a caller can pass on the result of
  // optionValueIndex() unchecked and test only this answer.
  EXPECT_FALSE(scopeOfValue(SCOPE_VALUE_COUNT, &scope));

  char list[] = " cn, mail\tuid,,";
  // One slot more than the limit of 2, for the closing null. Of the three names in the list "uid"
  // is over the limit and dropped, while blanks and empty items count for nothing.
  char *names[3];
  ASSERT_EQ(splitAttributeNames(list, names, 2), 2u);
  EXPECT_STREQ(names[0], "cn");
  EXPECT_STREQ(names[1], "mail");
  EXPECT_EQ(names[2], nullptr);
}

TEST(ServerOrder, EachValueGivesTheServerANewConnectionStartsAt) {
  struct Case {
    const char *value;
    // The starts of the connections 0 to 6 over a list of three, `random` being 7 * n + 5.
    std::vector<size_t> starts;
  };
  const Case cases[] = {
      {"", {0, 0, 0, 0, 0, 0, 0}},
      {"list", {0, 0, 0, 0, 0, 0, 0}},
      {"rotate", {0, 1, 2, 0, 1, 2, 0}},
      {"random", {2, 0, 1, 2, 0, 1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    ServerOrder order;
    ASSERT_TRUE(serverOrderOfValue(
        optionValueIndex(c.value, SERVER_ORDER_VALUES, SERVER_ORDER_VALUE_COUNT), &order));
    std::vector<size_t> starts;
    // With three servers, connection 4 rotates to 4 % 3 = 1. For `random`, connection 1 gets the
    // number 7 * 1 + 5 = 12, and 12 % 3 = 0.
    for (uint64_t n = 0; n < 7; ++n) starts.push_back(walkStart(order, 3, n, 7 * n + 5));
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(walkStart(order, 1, 5, 5), 0u) << "a list of one";
  }
  ServerOrder order;
  EXPECT_FALSE(serverOrderOfValue(
      optionValueIndex("round-robin", SERVER_ORDER_VALUES, SERVER_ORDER_VALUE_COUNT), &order));
}

// The records of a few domains as a DNS server would give them, already in their order.
SrvStatus knownRecords(void * /*context*/, const char *domain, SrvRecords &records) {
  records.count = 0;
  const auto add = [&](const char *host, uint16_t port) {
    SrvTarget &target = records.targets[records.count++];
    std::snprintf(target.host, sizeof target.host, "%s", host);
    target.port = port;
  };
  if (std::string(domain) == "two.test") {
    add("a.two.test", 389);
    add("b.two.test", 3268);
    return SRV_FOUND;
  }
  if (std::string(domain) == "empty.test") return SRV_FOUND;  // every target was "."
  return SRV_NO_SUCH_DOMAIN;
}

TEST(DnsServerItems, StandForTheirRecordsHostsAndPortsInTheirPlace) {
  struct Case {
    const char *server;
    const char *expanded;
    SrvStatus failure;
    const char *failedDomain;
  };
  // A failed item drops out and the others keep their places, joined by single spaces. The failure
  // told is the first one met: with empty.test before none.test it is SRV_NO_RECORDS, which also
  // shows that a successful answer without records counts as a failure. An item without a domain
  // gives SRV_BAD_DOMAIN, not the SRV_NO_SUCH_DOMAIN that the source would answer.
  const Case cases[] = {
      {"dns:two.test", "a.two.test:389 b.two.test:3268", SRV_FOUND, ""},
      {"ldap://first:389/  dns:two.test\tlast",
       "ldap://first:389/ a.two.test:389 b.two.test:3268 last", SRV_FOUND, ""},
      {"dns:none.test", "", SRV_NO_SUCH_DOMAIN, "none.test"},
      {"dns:empty.test dns:none.test", "", SRV_NO_RECORDS, "empty.test"},
      {"dns:none.test dns:two.test", "a.two.test:389 b.two.test:3268", SRV_NO_SUCH_DOMAIN,
       "none.test"},
      {"dns:", "", SRV_BAD_DOMAIN, ""},
  };
  const SrvSource source{knownRecords, nullptr};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_TRUE(holdsDnsItem(c.server));
    DnsFailure failure;
    // The caller owns the text and releases it with free(). Even when no item could be resolved it
    // is an empty string and not null.
    std::unique_ptr<char, void (*)(void *)> expanded(expandDnsItems(c.server, source, failure),
                                                     std::free);
    ASSERT_NE(expanded, nullptr);
    EXPECT_STREQ(expanded.get(), c.expanded);
    EXPECT_EQ(failure.status, c.failure);
    EXPECT_STREQ(failure.domain, c.failedDomain);
  }
  // Only an item that begins with "dns:" counts, not a host called dns inside a URL or a name that
  // merely starts with those letters.
  EXPECT_FALSE(holdsDnsItem("ldap://dns:389/ dnsserver.test"));
}

TEST(DirectoryTexts, GoInTheirEncodings) {
  // The filter and the password follow the encoding asked for. The search base element and the
  // client key do not: each is asked for with one encoding and answers with the other.
  EXPECT_EQ(attributeCopyEncoding(FILTER, ENCODING_UTF_8), ENCODING_UTF_8);
  EXPECT_EQ(attributeCopyEncoding(PASSWORD, ENCODING_ISO_8859_1), ENCODING_ISO_8859_1);
  EXPECT_EQ(attributeCopyEncoding(SEARCHBASE_ELEMENT, ENCODING_UTF_8), ENCODING_ISO_8859_1);
  EXPECT_EQ(attributeCopyEncoding(CLIENT_KEY, ENCODING_ISO_8859_1), ENCODING_UTF_8);
  // Starts as the other value, so the check after the call proves that it was written.
  DirectoryEncoding encoding = ENCODING_ISO_8859_1;
  EXPECT_TRUE(readTextEncoding(u"UTF-8", &encoding));
  EXPECT_EQ(encoding, ENCODING_UTF_8);
  EXPECT_FALSE(readTextEncoding(u"utf8", &encoding));
  // U+5C71 lies above 0xFF, the last character that ISO-8859-1 can hold.
  EXPECT_FALSE(sendsWhole(u"\u5c71", ENCODING_ISO_8859_1));
  EXPECT_TRUE(sendsWhole(u"\u5c71", ENCODING_UTF_8));
}

}  // namespace
}  // namespace ostrel
