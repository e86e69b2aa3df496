// Certificate binds without kept connections: every message a new connection over ldaps with
// the node's client certificate, bound by SASL EXTERNAL. The node reads its TLS files into one
// context for all of them, so its peak memory must not grow with the messages.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "bench/measurements.hpp"
#include "bench/option_sides.hpp"
#include "bench/worker.hpp"
#include "testbed/directory_server.hpp"

namespace ostrel::bench {
namespace {

// The messages after which the peak is read, as the goal names them; the same in a tiny run,
// since the growth that the goal is about shows only over hundreds of connections.
constexpr long FEW_MESSAGES = 50;
constexpr long MANY_MESSAGES = 550;
constexpr long MOST_GROWTH_KIB = 1024;

// The certificate's subject, "cn=reader,o=ostrel test", names the entry it binds as.
testbed::DirectoryOptions certificateDirectory(const Bench &bench) {
  testbed::DirectoryOptions options;
  options.suffix = SUFFIX;
  options.tls = true;
  options.clientCertificates = true;
  options.ldif = testbed::suffixEntryLdif(SUFFIX) + "\ndn: uid=reader," + SUFFIX +
                 "\nobjectClass: account\nuid: reader\n";
  options.globalLines = {std::string(R"(authz-regexp "^cn=([^,]+),o=ostrel test$" "uid=$1,)") +
                         SUFFIX + "\""};
  options.stateDirectory = bench.settings.outputDirectory / "directory-certificates";
  std::filesystem::remove_all(options.stateDirectory);
  return options;
}

}  // namespace

void measureCertificateMemory(const Bench &bench, Report &report) {
  if (!bench.rig.offers(u"ClientCertificate") || !bench.rig.offers(u"BindMethod")) {
    report.rows.push_back(remarkRow(
        "certificate binds: skipped, the loaded module does not enumerate ClientCertificate"));
    return;
  }
  testbed::DirectoryServer server(certificateDirectory(bench));
  const testbed::DirectoryServer::ClientIdentity identity = server.makeClientCertificate("reader");
  WorkerOptions options{bench.settings.moduleFile,
                        CERTIFICATE_SIDE,
                        MANY_MESSAGES,
                        {FEW_MESSAGES, MANY_MESSAGES},
                        {server.tlsUrl(), 0, "", ""},
                        {{SUFFIX, "(uid=reader)"}}};
  // In the sanitizer build the worker's leak check skips the one loss that libldap makes for
  // the node's one context, as certificate_bind_tests does; a release build ignores both.
  const std::filesystem::path suppression =
      std::filesystem::path(OSTREL_SOURCE_DIR) / "tests" / "module" / "libldap_gnutls_leak.supp";
  const Environment files{
      std::string(CLIENT_CERTIFICATE_VARIABLE) + "=" + identity.certificate.string(),
      std::string(CLIENT_KEY_VARIABLE) + "=" + identity.key.string(),
      std::string(CA_CERTIFICATES_VARIABLE) + "=" + server.certificateFile().string(),
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0",
      "LSAN_OPTIONS=suppressions=" + suppression.string()};
  const auto result = nlohmann::json::parse(
      runWorkerProcess(bench.settings.self, {}, options,
                       bench.settings.outputDirectory / "rss.ostrel-certificate.log", files));
  const long few = result["checkpoints"][0]["peak_rss_kib"];
  const long many = result["checkpoints"][1]["peak_rss_kib"];
  const std::string growth =
      (many >= few ? "+" : "") + thousands(static_cast<double>(many - few)) + " KiB";
  report.rows.push_back(
      {"peak RSS, certificate binds (EXTERNAL over ldaps, no kept connections), " +
           std::to_string(FEW_MESSAGES) + " → " + std::to_string(MANY_MESSAGES) + " messages",
       thousands(few) + " → " + thousands(many) + " KiB (" + growth + ")",
       "",
       static_cast<double>(many - few),
       "≤ +1,024 KiB",
       many - few <= MOST_GROWTH_KIB,
       {{"ostrel_kib", {few, many}}}});
}

}  // namespace ostrel::bench
