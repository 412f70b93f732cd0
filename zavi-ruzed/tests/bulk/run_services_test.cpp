// The run's timestamp service object: the direct branch of operation 1 and operation 4, against the kit
// authority, the kit CRL server and the loopback product server; the warnings and request counts of each case.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "bulk/run_services.h"
#include "kit/crl_server.h"
#include "kit/log_capture.h"
#include "kit/tsa_server.h"
#include "pades/tsa.h"
#include "runtime/runtime.h"
#include "support/product_server.h"
#include "support/run_awaitable.h"
#include "support/scratch_home.h"
#include "trust_store/approved_list.h"

namespace {

using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::testsupport;
using Bytes = std::vector<std::uint8_t>;

// Never asked: a direct run must not touch the session.
class NoTokens : public bulk::ProxyTokenSource {
 public:
  asio::awaitable<std::optional<std::string>> current_access_token() override {
    ++calls;
    co_return std::nullopt;
  }
  asio::awaitable<std::optional<std::string>> refreshed_access_token() override {
    ++calls;
    co_return std::nullopt;
  }
  int calls = 0;
};

tsa::BulkTimestampChoice direct(const std::string& address) {
  return tsa::BulkTimestampChoice{tsa::DirectTarget{address, std::nullopt, std::nullopt}};
}

std::string local(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

TEST(BulkRunServices, DirectTimestampTable) {
  struct Row {
    const char* name;
    bool bad_address;
    std::optional<std::string> status_line;
    std::string expected;  // "result=<ts|none> requests=N"
    std::string warning;   // the code in "bulk B-T direct timestamp failed: …", or ""
  };
  const std::vector<Row> rows = {
      {"granted", false, std::nullopt, "result=ts requests=1", ""},
      {"address fails the check", true, std::nullopt, "result=none requests=0", "TSA_BAD_URL"},
      {"429", false, "HTTP/1.1 429 Too Many Requests", "result=none requests=1", "TSA_RATE_LIMITED"},
      {"401", false, "HTTP/1.1 401 Unauthorized", "result=none requests=1", "TSA_AUTH_FAILED"},
      {"503", false, "HTTP/1.1 503 Service Unavailable", "result=none requests=1", "TSA_UNAVAILABLE"},
  };
  for (const auto& r : rows) {
    const std::string log = dravik_test::capture_log("dravik_zozo_derez::commands::bulk=warn", [&r] {
      dravik_test::KitTsa kit(dravik_test::make_tsa_identity());
      if (r.status_line) {
        dravik_test::TsaKnobs k;
        k.status_line = *r.status_line;
        kit.set_knobs(k);
      }
      ProductServer server;
      runtime::Runtime rt(2);
      const std::string address =
          r.bad_address ? "ftp://127.0.0.1:" + std::to_string(kit.port()) + "/" : local(kit.port());
      bulk::BulkRunServices services(rt, direct(address));
      const Bytes value = {7, 7, 7};
      auto result = run(rt, services.tsa_bulk_timestamp(value));
      const bool parsed = result && dravik_qes_core::pades::parse_tsr(*result).has_value();
      std::fprintf(stderr, "result=%s requests=%zu proxy=%zu\n", parsed ? "ts" : (result ? "junk" : "none"),
                   kit.requests().size(), server.requests_to("/api/v2/auth/rfc3161").size());
    });
    EXPECT_NE(log.find(r.expected + " proxy=0"), std::string::npos) << r.name << "\n" << log;
    const bool warned = log.find("bulk B-T direct timestamp failed: ") != std::string::npos;
    EXPECT_EQ(warned, !r.warning.empty()) << r.name << "\n" << log;
    if (!r.warning.empty()) {
      EXPECT_NE(log.find("bulk B-T direct timestamp failed: " + r.warning + "\n"), std::string::npos)
          << r.name << "\n" << log;
    }
  }
}

TEST(BulkRunServices, CrlsOfTheRunsToken) {
  ScratchHome home;
  dravik_test::CrlServer crls;
  const auto id = dravik_test::make_tsa_identity_with_crl_points({crls.url("/bulk.crl")});
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const Bytes crl = dravik_test::make_crl(id.root.subject, id.root.key, now - 60, now + 3600);
  crls.serve("/bulk.crl", crl, dravik_test::CrlServe::Der);
  dravik_test::KitTsa kit(id);
  runtime::Runtime rt(2);
  const Bytes value = {'d', 'e', 'g', 'e', 'r'};

  bulk::BulkRunServices services(rt, direct(local(kit.port())));
  auto reply = run(rt, services.tsa_bulk_timestamp(value));
  ASSERT_TRUE(reply.has_value());

  // Not a TimeStampResp: nothing is fetched.
  EXPECT_TRUE(run(rt, services.tsa_bulk_crls(Bytes{0x30, 0x00}, value)).empty());
  // The authority's root is not approved yet: the chain does not verify and nothing is fetched.
  EXPECT_TRUE(run(rt, services.tsa_bulk_crls(*reply, value)).empty());
  // Another signature value: the imprint does not match.
  EXPECT_EQ(crls.requests("/bulk.crl"), 0u);

  // Approved by the user: the direct run's anchors now hold it.
  const auto folder = dravik_qes_core::app_dirs::trusted_roots_dir();
  ASSERT_TRUE(folder.has_value());
  std::filesystem::create_directories(*folder);
  write_text(*folder / "kit-root.pem", dravik_test::to_pem(id.root.der));
  ASSERT_TRUE(dravik_zozo_derez::trust_store::approve_extra_root(
      *folder, dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(id.root.der)), "kit-root.pem"));
  EXPECT_TRUE(run(rt, services.tsa_bulk_crls(*reply, Bytes{'b', 'a', 's', 'k', 'a'})).empty());
  EXPECT_EQ(crls.requests("/bulk.crl"), 0u);
  EXPECT_EQ(run(rt, services.tsa_bulk_crls(*reply, value)), std::vector<Bytes>{crl});
  EXPECT_EQ(crls.requests("/bulk.crl"), 1u);

  // A proxy run checks with the built-in "kamusm-" roots only: the kit authority is not among them.
  auto tokens = std::make_shared<NoTokens>();
  bulk::BulkRunServices proxy(rt, tsa::BulkTimestampChoice{tsa::BulkTimestampChoice::Proxy{tokens, {"https://127.0.0.1:1", std::nullopt}}});
  EXPECT_TRUE(run(rt, proxy.tsa_bulk_crls(*reply, value)).empty());
  EXPECT_EQ(tokens->calls, 0);
}

}  // namespace
