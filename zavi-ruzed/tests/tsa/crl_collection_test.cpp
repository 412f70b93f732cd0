// The token check with CRL collection against the kit authority and the kit CRL server: which distribution
// points are fetched, the cache, the cap on answers that are not CRLs, and the refusals that fetch nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "kit/command_output.h"
#include "kit/crl_server.h"
#include "kit/log_capture.h"
#include "kit/tsa_server.h"
#include "pades/tsa.h"
#include "support/scratch_home.h"
#include "tsa/client_objects.h"
#include "tsa/crl_collection.h"

namespace {

using namespace dravik_zozo_derez::tsa;
using namespace dravik_zozo_derez::testsupport;
using Bytes = std::vector<std::uint8_t>;
namespace pades = dravik_qes_core::pades;

// Exercises tsa_verify_with_crl with tokens that a kit authority issues for kDigest, and judges it
// by the CRLs returned and by the kit CRL server's request count for each path. A test starts the
// CRL server first, because its URLs are written into the authority's certificate; then it serves
// CRLs signed by that identity's root, issues a token and verifies it against the same root.
// Fetched CRLs outlive a single call, so the order of calls matters to the counts. Tests that
// depend on time pass it as the last argument instead of waiting. The last test reaches the same
// collection through RecordingTsaRequester.
const Bytes kDigest(32, 0x3C);
constexpr std::array<std::uint8_t, 8> kNonce = {9, 8, 7, 6, 5, 4, 3, 2};

std::int64_t wall_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Digest and nonce are fixed, so repeated calls ask for the same thing and tokens differ only by
// what the authority adds. A query that cannot be built ends the test through value().
Bytes tsq() { return pades::build_tsq(kDigest, std::span<const std::uint8_t>(kNonce)).value(); }

dravik_test::TsaIdentity identity_with_points(const std::vector<std::string>& urls) {
  return dravik_test::make_tsa_identity_with_crl_points(urls);
}

// The token the authority issues for kDigest, its genTime `offset` seconds off the clock.
Bytes token_of(dravik_test::KitTsa& kit, std::int64_t offset = 0) {
  // Starts from default knobs on each call, so the offset of an earlier token is not carried over
  // to the next one.
  dravik_test::TsaKnobs knobs;
  knobs.gen_time_offset = offset;
  kit.set_knobs(knobs);
  return pades::parse_tsr(kit.respond(tsq())).value();
}

// The token's genTime as Unix seconds.
std::int64_t gen_time_of(const Bytes& token) {
  // Only the first 14 characters are read, so a fraction of a second is dropped.
  const std::string g = pades::tst_summary(token).value().gen_time;  // YYYYMMDDhhmmss[.f]Z
  std::tm tm{};
  // The tm fields count years from 1900 and months from 0: 20260305140709Z becomes year 126, month
  // 2, day 5, 14:07:09.
  tm.tm_year = std::stoi(g.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(g.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(g.substr(6, 2));
  tm.tm_hour = std::stoi(g.substr(8, 2));
  tm.tm_min = std::stoi(g.substr(10, 2));
  tm.tm_sec = std::stoi(g.substr(12, 2));
  // timegm reads the fields as UTC. mktime would apply the local time zone and move the result by
  // hours, far beyond the 600-second scale of the refusal test.
  return static_cast<std::int64_t>(timegm(&tm));
}

Bytes crl_of(const dravik_test::TsaIdentity& id, std::int64_t next_update) {
  // Signed with the root's key, the same root that anchors_of hands out. The start lies 60 seconds
  // back so that the CRL is already in force when a test uses it.
  return dravik_test::make_crl(id.root.subject, id.root.key, wall_now() - 60, next_update);
}

std::optional<std::vector<Bytes>> anchors_of(const dravik_test::TsaIdentity& id) {
  // An engaged optional brings the test root into the check; std::nullopt leaves only the built-in
  // anchors, which the refusal test uses as a case of its own.
  return std::vector<Bytes>{id.root.der};
}

TEST(TsaVerifyWithCrl, CollectsInPointOrderConvertsPemAndServesRepeatsFromCache) {
  ScratchHome home;
  dravik_test::CrlServer crls;
  // Four points that yield two CRLs: the ldap address contributes nothing, and the second /a.crl
  // adds neither an entry nor a request.
  const std::vector<std::string> urls = {"ldap://127.0.0.1/cn=Deneme", crls.url("/a.crl"), crls.url("/b.crl"),
                                         crls.url("/a.crl")};
  const auto id = identity_with_points(urls);
  // The two CRLs get different end times so that their bytes differ and the order of the result
  // can be checked.
  const Bytes a = crl_of(id, wall_now() + 3600);
  const Bytes b = crl_of(id, wall_now() + 7200);
  crls.serve("/a.crl", a, dravik_test::CrlServe::Der);
  // Served as PEM but compared below with the DER bytes of b, which is what proves the conversion.
  crls.serve("/b.crl", b, dravik_test::CrlServe::Pem);
  dravik_test::KitTsa kit(id);
  const Bytes token = token_of(kit);

  const auto first = tsa_verify_with_crl(token, kDigest, anchors_of(id));
  ASSERT_EQ(first, (std::vector<Bytes>{a, b}));
  EXPECT_EQ(crls.requests("/a.crl"), 1u);
  EXPECT_EQ(crls.requests("/b.crl"), 1u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    const auto file = home.path() / ("crl" + std::to_string(i) + ".der");
    write_text(file, std::string(first[i].begin(), first[i].end()));
    // An independent parser reads each result strictly as DER, so PEM text passed through
    // unconverted would give a non-zero status.
    auto out = dravik_test::command_output_lines("openssl crl -inform DER -noout -in '" + file.string() + "' 2>&1");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status, 0) << i;
  }

  // Both CRLs are valid for at least another hour, so the unchanged counts mean that the repeat
  // was answered without the network.
  const auto second = tsa_verify_with_crl(token, kDigest, anchors_of(id));
  EXPECT_EQ(second, first);
  EXPECT_EQ(crls.requests("/a.crl"), 1u);
  EXPECT_EQ(crls.requests("/b.crl"), 1u);
}

TEST(TsaVerifyWithCrl, TriesOnlyTheFirstSixPoints) {
  dravik_test::CrlServer crls;
  std::vector<std::string> urls;
  for (int i = 0; i < 8; ++i) urls.push_back(crls.url("/p" + std::to_string(i) + ".crl"));
  const auto id = identity_with_points(urls);
  // All eight points serve identical bytes. Six results therefore also show that equal CRLs from
  // different addresses are not merged.
  const Bytes crl = crl_of(id, wall_now() + 3600);
  for (int i = 0; i < 8; ++i) crls.serve("/p" + std::to_string(i) + ".crl", crl, dravik_test::CrlServe::Der);
  dravik_test::KitTsa kit(id);
  const auto out = tsa_verify_with_crl(token_of(kit), kDigest, anchors_of(id));
  EXPECT_EQ(out.size(), 6u);
  // Paths p0 to p5 are asked once each; p6 and p7 are not asked at all.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(crls.requests("/p" + std::to_string(i) + ".crl"), i < 6 ? 1u : 0u) << i;
}

TEST(TsaVerifyWithCrl, RefusedTokensFetchNothing) {
  // The outcomes are printed to stderr inside the capture and searched for afterwards, together
  // with the warnings logged by the calls.
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::tsa_proxy=warn", [] {
    dravik_test::CrlServer crls;
    const auto id = identity_with_points({crls.url("/r.crl")});
    crls.serve("/r.crl", crl_of(id, wall_now() + 3600), dravik_test::CrlServe::Der);
    dravik_test::KitTsa kit(id);
    const Bytes token = token_of(kit);
    const Bytes foreign(32, 0x3D);
    const auto other = identity_with_points({});
    // Taking the token's own genTime as the present makes the offsets below exact, whatever second
    // the clock shows while the test runs.
    const std::int64_t now = gen_time_of(token);
    struct Row {
      const char* name;
      std::vector<Bytes> out;
    };
    // The five calls run while this table is built, so the request count printed below covers them
    // all. Each row spoils one condition: the imprint, the time on either side, or the trust
    // anchor.
    const std::vector<Row> rows = {
        {"foreign imprint", tsa_verify_with_crl(token, foreign, anchors_of(id), now)},
        {"genTime 601 s ahead", tsa_verify_with_crl(token, kDigest, anchors_of(id), now - 601)},
        {"genTime 601 s behind", tsa_verify_with_crl(token, kDigest, anchors_of(id), now + 601)},
        {"another root", tsa_verify_with_crl(token, kDigest, anchors_of(other), now)},
        {"built-in anchors only", tsa_verify_with_crl(token, kDigest, std::nullopt, now)},
    };
    for (const auto& r : rows) std::fprintf(stderr, "%s: %zu\n", r.name, r.out.size());
    std::fprintf(stderr, "requests=%zu\n", crls.requests("/r.crl"));
    // A trusted chain that names no distribution point.
    dravik_test::KitTsa bare(other);
    // The token matches its digest, its root and the time, so the absence of distribution points
    // is the only reason for an empty result.
    std::fprintf(stderr, "no points: %zu\n", tsa_verify_with_crl(token_of(bare), kDigest, anchors_of(other), now).size());
    // The same token at an accepted time does fetch.
    const std::size_t accepted = tsa_verify_with_crl(token, kDigest, anchors_of(id), now + 599).size();
    std::fprintf(stderr, "accepted: %zu requests=%zu\n", accepted, crls.requests("/r.crl"));
  });
  for (const char* line : {"foreign imprint: 0", "genTime 601 s ahead: 0", "genTime 601 s behind: 0", "another root: 0",
                           "built-in anchors only: 0", "requests=0", "no points: 0", "accepted: 1 requests=1"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  std::size_t warnings = 0;
  for (std::size_t at = 0;
       (at = log.find("TSA chain did not verify or names no CRL distribution point", at)) != std::string::npos; ++at) {
    ++warnings;
  }
  // One warning for each of the five rows and one for the chain without points; the accepted call
  // adds none.
  EXPECT_EQ(warnings, 6u) << log;
}

TEST(TsaVerifyWithCrl, AnswersThatAreNotCrlsAreCappedForTenMinutes) {
  const std::string log = dravik_test::capture_log("dravik_zozo_derez::tsa_proxy=warn,dravik_qes_core::pades::tsa_verify=warn", [] {
    dravik_test::CrlServer crls;
    const auto id = identity_with_points({crls.url("/html.crl"), crls.url("/good.crl")});
    crls.serve("/html.crl", crl_of(id, wall_now() + 3600), dravik_test::CrlServe::Html);
    crls.serve("/good.crl", crl_of(id, wall_now() + 3600), dravik_test::CrlServe::Der);
    dravik_test::KitTsa kit(id);
    const Bytes token = token_of(kit);
    // Starting 300 seconds back lets the calls span 601 seconds while staying acceptable: the
    // token is about 300 seconds ahead at the first call and about 301 behind at the last.
    const std::int64_t t0 = wall_now() - 300;
    // The window opens with the first bad answer at +0, so +599 is still inside it and +600 starts
    // a new one. /good.crl keeps yielding its CRL throughout, so a capped point does not hold back
    // the others.
    for (std::int64_t at : {t0, t0 + 1, t0 + 2, t0 + 10, t0 + 599, t0 + 600, t0 + 601}) {
      const auto out = tsa_verify_with_crl(token, kDigest, anchors_of(id), at);
      std::fprintf(stderr, "at +%lld: crls=%zu html=%zu\n", static_cast<long long>(at - t0), out.size(),
                   crls.requests("/html.crl"));
    }
  });
  // Three answers in the window, two calls skipped, then a new window.
  for (const char* line : {"at +0: crls=1 html=1", "at +1: crls=1 html=2", "at +2: crls=1 html=3",
                           "at +10: crls=1 html=3", "at +599: crls=1 html=3", "at +600: crls=1 html=4",
                           "at +601: crls=1 html=5"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  std::size_t caps = 0;
  for (std::size_t at = 0; (at = log.find("zozo crl: CRL_NON_CRL_RETRY_CAP", at)) != std::string::npos; ++at) ++caps;
  // Equals the number of skipped calls, those at +10 and +599.
  EXPECT_EQ(caps, 2u) << log;
  EXPECT_NE(log.find("failed: Malformed(\"CRL_NON_CRL_RETRY_CAP\")"), std::string::npos) << log;
  EXPECT_NE(log.find("html.crl did not parse as a CRL"), std::string::npos) << log;
}

TEST(TsaVerifyWithCrl, CacheLastsUntilNextUpdateButAtMostFourHours) {
  dravik_test::CrlServer crls;
  const auto id = identity_with_points({crls.url("/hour.crl"), crls.url("/days.crl")});
  const std::int64_t t = wall_now();
  crls.serve("/hour.crl", crl_of(id, t + 3600), dravik_test::CrlServe::Der);
  crls.serve("/days.crl", crl_of(id, t + 2 * 86400), dravik_test::CrlServe::Der);
  dravik_test::KitTsa kit(id);
  struct Step {
    std::int64_t offset;
    std::size_t hour, days;  // requests so far
  };
  // The hour CRL ends at 3600, so 3700 fetches again; the server still hands out the expired one,
  // which is returned but not reused, hence new requests at 14000 and 14500. The two-day CRL is
  // limited by the four hours (14400 s) instead: cached at 14000, fetched again at 14500.
  const std::vector<Step> steps = {
      {0, 1, 1}, {3000, 1, 1}, {3700, 2, 1}, {14000, 3, 1}, {14500, 4, 2},
  };
  for (const auto& s : steps) {
    // Each step needs a token whose genTime moves along with the checked time; the token of step 0
    // would be refused at 3000 for being too old.
    const auto out = tsa_verify_with_crl(token_of(kit, s.offset), kDigest, anchors_of(id), t + s.offset);
    EXPECT_EQ(out.size(), 2u) << s.offset;
    EXPECT_EQ(crls.requests("/hour.crl"), s.hour) << s.offset;
    EXPECT_EQ(crls.requests("/days.crl"), s.days) << s.offset;
  }
}

TEST(RecordingTsaRequester, CollectsTheCrlsOfTheLastGrantedToken) {
  dravik_test::CrlServer crls;
  const auto id = identity_with_points({crls.url("/rec.crl")});
  const Bytes crl = crl_of(id, wall_now() + 3600);
  crls.serve("/rec.crl", crl, dravik_test::CrlServe::Der);
  dravik_test::KitTsa kit(id);
  auto http = std::make_unique<pades::HttpTsaRequester>();
  http->host = "127.0.0.1";
  http->port = kit.port();
  // The kit root is not among the built-in anchors, so it has to be given to the inner requester.
  http->anchors = {id.root.der};
  RecordingTsaRequester recording(std::move(http));

  ASSERT_TRUE(recording.request(tsq()).has_value());
  EXPECT_EQ(recording.tsa_crls(), std::optional(std::vector<Bytes>{crl}));

  // A failed request keeps the record of the previous one.
  dravik_test::TsaKnobs down;
  down.status_line = "HTTP/1.1 500 Internal Server Error";
  kit.set_knobs(down);
  ASSERT_FALSE(recording.request(tsq()).has_value());
  EXPECT_EQ(recording.tsa_crls(), std::optional(std::vector<Bytes>{crl}));

  // A granted reply without a token replaces the record with none.
  dravik_test::TsaKnobs empty;
  // The explicit length 7 keeps the final zero byte, at which a plain C string would end, and
  // matches the Content-Length.
  empty.raw_answer = std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n") +
                     std::string("\x30\x05\x30\x03\x02\x01\x00", 7);
  kit.set_knobs(empty);
  ASSERT_TRUE(recording.request(tsq()).has_value());
  // The optional is engaged but holds an empty list, which is different from having no record.
  EXPECT_EQ(recording.tsa_crls(), std::optional(std::vector<Bytes>{}));
}

}  // namespace
