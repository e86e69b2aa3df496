// DNS SRV records for "dns:DOMAIN": the RFC 2782 order on its own, and resolutions through a
// real DNS server (dnsmasq) in the test's own namespaces, whose records change under it.
#include "rules/srv_records.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rules/random_numbers.h"
#include "testbed/dns_server.hpp"

namespace ostrel {
namespace {

using testbed::DnsRecords;
using testbed::DnsServer;
using testbed::SrvHostRecord;

// Zeroed first, so no field is left undefined; snprintf cuts a host name that is too long for the
// array and still ends it with a null. The order tests leave the port at its default, as they
// compare hosts only.
SrvTarget target(const char *host, uint16_t priority, uint16_t weight, uint16_t port = 389) {
  SrvTarget made{};
  std::snprintf(made.host, sizeof made.host, "%s", host);
  made.port = port;
  made.priority = priority;
  made.weight = weight;
  return made;
}

// The loop counts up from the zero that make_unique's value-initialisation leaves in `count`. It
// checks no bound, so a list must fit in the `targets` array.
std::unique_ptr<SrvRecords> recordsOf(const std::vector<SrvTarget> &targets) {
  auto records = std::make_unique<SrvRecords>();
  for (const SrvTarget &one : targets) records->targets[records->count++] = one;
  return records;
}

std::vector<std::string> hostsOf(const SrvRecords &records) {
  std::vector<std::string> hosts;
  for (int i = 0; i < records.count; ++i) hosts.push_back(records.targets[i].host);
  return hosts;
}

// How often each host comes first in `draws` orders of `targets`.
std::map<std::string, double> firstShares(const std::vector<SrvTarget> &targets, int draws,
                                          uint64_t &random) {
  // A host that never comes first gets no key here: `at` throws for it and `count` gives 0.
  std::map<std::string, double> shares;
  for (int i = 0; i < draws; ++i) {
    // Ordering works in place, so each draw starts again from the list as given; otherwise one
    // draw's result would be the next one's input. `random` is carried on by reference, which
    // makes the draws differ.
    auto records = recordsOf(targets);
    orderSrvTargets(*records, random);
    shares[records->targets[0].host] += 1.0 / draws;
  }
  return shares;
}

TEST(SrvOrder, PriorityFirstThenADrawByWeight) {
  // A fixed seed gives the same draws in every run, so the shares below cannot pass once and fail
  // the next time.
  uint64_t random = 0x9e3779b97f4a7c15ull;
  auto records =
      recordsOf({target("c", 20, 5), target("a", 10, 1), target("d", 30, 0), target("b", 10, 1)});
  orderSrvTargets(*records, random);
  const std::vector<std::string> hosts = hostsOf(*records);
  // Only c (20) and d (30) have a fixed place. The two hosts of priority 10 share the first two
  // places, in either order.
  EXPECT_EQ(hosts[2], "c");
  EXPECT_EQ(hosts[3], "d");
  EXPECT_TRUE((hosts[0] == "a" && hosts[1] == "b") || (hosts[0] == "b" && hosts[1] == "a"));

  struct Case {
    const char *what;
    std::vector<SrvTarget> targets;
    std::map<std::string, double> shares;  // of the first place
  };
  // Weights 60, 30 and 10 sum to 100, so a draw has 101 values: x takes 0 to 60 (61 of them), y 61
  // to 90 (30), z 91 to 100 (10). With weights 9 and 0 there are ten values; y takes only the 0
  // although it is listed second, and x takes 1 to 9.
  const Case cases[] = {
      {"weights 60, 30, 10",
       {target("x", 0, 60), target("y", 0, 30), target("z", 0, 10)},
       {{"x", 61.0 / 101}, {"y", 30.0 / 101}, {"z", 10.0 / 101}}},
      // The draw is from 0 to the sum, both included: the first in line takes the 0 too.
      {"equal weights", {target("x", 0, 5), target("y", 0, 5)}, {{"x", 6.0 / 11}, {"y", 5.0 / 11}}},
      {"weight 0 beside weight 9: a tenth, the draw of 0",
       {target("x", 0, 9), target("y", 0, 0)},
       {{"x", 0.9}, {"y", 0.1}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Over 20000 draws a share's standard deviation is at most about 0.0035, so 0.02 leaves ample
    // room for chance. It is still narrow enough to tell 6/11 (0.545) from an even half.
    const std::map<std::string, double> shares = firstShares(c.targets, 20000, random);
    for (const auto &[host, share] : c.shares) EXPECT_NEAR(shares.at(host), share, 0.02) << host;
  }
}

TEST(SrvOrder, EachProcessDrawsFromASeedOfItsOwn) {
  uint64_t first = randomSeed(), second = randomSeed();
  EXPECT_NE(first, second);
  const std::vector<SrvTarget> targets{target("x", 0, 1), target("y", 0, 1), target("z", 0, 1)};
  std::vector<std::string> orders[2];
  // Each seed goes on through its own 16 orders. The sequences are compared whole, because with
  // three hosts a single draw often agrees by chance.
  for (int i = 0; i < 16; ++i) {
    auto one = recordsOf(targets), other = recordsOf(targets);
    orderSrvTargets(*one, first);
    orderSrvTargets(*other, second);
    orders[0].push_back(one->targets[0].host);
    orders[1].push_back(other->targets[0].host);
  }
  EXPECT_NE(orders[0], orders[1]) << "16 draws alike by chance: about 1 in 43 million";
}

TEST(SrvRecordsText, ServerItemsAndAnswersThatCannotBeRead) {
  EXPECT_STREQ(dnsDomainOf("dns:example.test"), "example.test");
  EXPECT_EQ(dnsDomainOf("ldap://dns:389"), nullptr);
  EXPECT_EQ(dnsDomainOf("example.test"), nullptr);
  auto records = std::make_unique<SrvRecords>();
  const unsigned char garbage[] = {0x12, 0x34, 0x81};
  EXPECT_EQ(readSrvAnswer(garbage, sizeof garbage, *records), SRV_BAD_ANSWER);
  EXPECT_EQ(resolveSrvRecords("", *records), SRV_BAD_DOMAIN);
  EXPECT_EQ(resolveSrvRecords("two words", *records), SRV_BAD_DOMAIN);
  EXPECT_STREQ(srvStatusText(SRV_NO_SUCH_DOMAIN), "no such DNS domain");
}

DnsRecords replicaRecords(int ttlSeconds = 0) {
  DnsRecords records;
  records.srv = {{"_ldap._tcp.example.test", "replica1.example.test", 3891, 10, 60},
                 {"_ldap._tcp.example.test", "replica2.example.test", 3892, 10, 40},
                 {"_ldap._tcp.example.test", "backup.example.test", 3893, 20, 0}};
  // The last host bears the very name that an SRV query for plain.example.test asks for. The name
  // therefore exists without SRV records, which must be told apart from a name that does not
  // exist.
  records.hosts = {{"replica1.example.test"},
                   {"replica2.example.test"},
                   {"backup.example.test"},
                   {"_ldap._tcp.plain.example.test"}};
  records.localDomains = {"example.test"};
  records.ttlSeconds = ttlSeconds;
  return records;
}

// One server serves the whole suite, while `records` is new for each test. A test may change the
// server's records freely, since TearDown puts the default set back for the next one.
class SrvResolution : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dns_ = new DnsServer(replicaRecords()); }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }
  void TearDown() override { dns_->replaceRecords(replicaRecords()); }

  static DnsServer *dns_;
  std::unique_ptr<SrvRecords> records = std::make_unique<SrvRecords>();
};

DnsServer *SrvResolution::dns_ = nullptr;

TEST_F(SrvResolution, GivesEveryTargetWithItsPortPriorityAndWeight) {
  ASSERT_EQ(resolveSrvRecords("example.test", *records), SRV_FOUND);
  ASSERT_EQ(records->count, 3);
  // Looked up by host, as the order of the records in a DNS answer is not fixed.
  std::map<std::string, SrvTarget> byHost;
  for (int i = 0; i < records->count; ++i) byHost[records->targets[i].host] = records->targets[i];
  const SrvTarget &replica1 = byHost.at("replica1.example.test");
  EXPECT_EQ(replica1.port, 3891);
  EXPECT_EQ(replica1.priority, 10);
  EXPECT_EQ(replica1.weight, 60);
  EXPECT_EQ(byHost.at("backup.example.test").priority, 20);

  uint64_t random = randomSeed();
  orderSrvTargets(*records, random);
  EXPECT_EQ(std::string(records->targets[2].host), "backup.example.test") << "priority 20 last";
  std::vector<SrvTarget> resolved(records->targets, records->targets + records->count);
  const std::map<std::string, double> shares = firstShares(resolved, 20000, random);
  // The shuffle above decides which replica stands first in line and so takes the draw of 0: the
  // shares are 61 and 40 of 101, or 60 and 41. The tolerance covers both.
  EXPECT_NEAR(shares.at("replica1.example.test"), 61.0 / 101, 0.02);
  EXPECT_NEAR(shares.at("replica2.example.test"), 40.0 / 101, 0.02);
  EXPECT_EQ(shares.count("backup.example.test"), 0u);
}

TEST_F(SrvResolution, ARecordRemovedIsGoneAtTheNextResolution) {
  // Both resolutions fill the same `records`, so a target left over from the first would show in
  // the second.
  ASSERT_EQ(resolveSrvRecords("example.test", *records), SRV_FOUND);
  EXPECT_EQ(records->count, 3);
  DnsRecords fewer = replicaRecords();
  fewer.srv.erase(fewer.srv.begin() + 1);  // replica2
  dns_->replaceRecords(fewer);
  ASSERT_EQ(resolveSrvRecords("example.test", *records), SRV_FOUND);
  const std::vector<std::string> hosts = hostsOf(*records);
  EXPECT_EQ(hosts.size(), 2u);
  for (const std::string &host : hosts) EXPECT_NE(host, "replica2.example.test");
}

TEST_F(SrvResolution, TheAnswerIsUsedForItsTtlButNoLessThanAMinute) {
  struct Case {
    int ttl;
    long long refresh;
  };
  for (const Case c : {Case{0, 60}, Case{30, 60}, Case{300, 300}}) {
    SCOPED_TRACE(c.ttl);
    dns_->replaceRecords(replicaRecords(c.ttl));
    ASSERT_EQ(resolveSrvRecords("example.test", *records), SRV_FOUND);
    // The record's own TTL is kept as it came, even 0; the floor of 60 applies only to the refresh
    // time, so 30 gives 60 and 300 stays 300.
    EXPECT_EQ(records->ttlSeconds, static_cast<uint32_t>(c.ttl));
    EXPECT_EQ(srvRefreshSeconds(*records), c.refresh);
  }
}

TEST_F(SrvResolution, AFailedResolutionSaysWhy) {
  struct Case {
    const char *domain;
    SrvStatus status;
  };
  const Case cases[] = {
      {"nowhere.example.test", SRV_NO_SUCH_DOMAIN},
      {"plain.example.test", SRV_NO_RECORDS},  // the name is there, without SRV records
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(resolveSrvRecords(c.domain, *records), c.status);
    EXPECT_EQ(records->count, 0);
  }
  // Halted only after the cases above, which need a server that answers. Silence must give a
  // status of its own, not pass for a missing domain.
  dns_->halt();
  EXPECT_EQ(resolveSrvRecords("example.test", *records), SRV_DNS_FAILED) << "no server answers";
}

}  // namespace
}  // namespace ostrel

// The namespaces come first, with `argv` still whole: InitGoogleTest removes the flags it
// recognises from it.
int main(int argc, char **argv) {
  // The resolutions go to the test's own DNS server only, never to the machine's.
  ostrel::testbed::runInOwnNamespaces(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
