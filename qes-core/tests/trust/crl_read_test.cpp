// The CRL readers as tables: the usability and freshness filters, reason codes, invalidity dates and the
// comparison of distribution-point names.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <openssl/x509v3.h>

#include "asn1/der.h"
#include "kit/cert_factory.h"
#include "trust/crl_read.h"
#include "support/revocation_pki.h"

namespace {

namespace tr = dravik_qes_core::trust;
namespace der = dravik_qes_core::asn1::der;
using dravik_test::Bytes;
using dravik_test::CrlEntrySpec;
using dravik_test::CrlSpec;
using dravik_test::RawExt;
using dravik_test::utc;

// Shared thisUpdate of the CRLs built in these tests; the time edges below are written as offsets
// from it, in seconds. It falls inside the 2024 to 2034 validity of the issuing root.
const std::int64_t T = utc(2027, 3, 1);

// The function-local static makes the root on the first call and hands out the same one
// afterwards, so the CRLs of all tests here share one issuer and one key.
const dravik_test::Issued& ca() {
  static const auto root = dravik_test::make_root("CRL Kok", utc(2024, 1, 1), utc(2034, 1, 1));
  return root;
}

// Builds a CRL with no revoked entries, so the extensions and nextUpdate are all that differ
// between callers. The default nextUpdate is one day after T; passing nullopt leaves the field
// out, which the filters treat as a case of its own.
Bytes crl_with(std::vector<RawExt> exts, std::optional<std::int64_t> next = T + 86400) {
  return dravik_test::build_crl(ca(), CrlSpec{T, next, {}, std::move(exts)});
}

// Wraps fields that are already encoded into the SEQUENCE of an issuingDistributionPoint value.
// Nothing is sorted or checked, so a caller must pass several fields in tag order.
Bytes idp(std::vector<Bytes> fields) { return der::sequence(fields); }

TEST(CrlRead, UsableCrlsTable) {
  // These are the context tags [1] to [5] of issuingDistributionPoint, hand-encoded. 0xff is DER
  // TRUE. onlySomeReasons is a BIT STRING: 0x06 says six bits are unused, and 0x40 sets bit 1,
  // keyCompromise.
  const Bytes only_user = {0x81, 0x01, 0xff};
  const Bytes only_ca = {0x82, 0x01, 0xff};
  const Bytes some = {0x83, 0x02, 0x06, 0x40};
  const Bytes indirect = {0x84, 0x01, 0xff};
  const Bytes only_attr = {0x85, 0x01, 0xff};
  // for_ee is the answer expected with the second argument of usable_crl false, for_ca the one
  // with it true.
  struct Row {
    std::string name;
    Bytes crl;
    bool for_ee;
    bool for_ca;
  };
  // A delta CRL is refused whether or not its indicator is critical. For issuerAltName the
  // critical flag decides: the same value passes when it is not critical. cRLNumber and
  // freshestCRL pass even as critical, so criticality alone does not refuse a CRL. The order of
  // the rows matters, because the sequence checks after the loop refer to them by index.
  const std::vector<Row> rows = {
      {"plain", crl_with({}), true, true},
      {"no nextUpdate", crl_with({}, std::nullopt), false, false},
      {"delta, critical", crl_with({{"2.5.29.27", true, {0x02, 0x01, 0x01}}}), false, false},
      {"delta, not critical", crl_with({{"2.5.29.27", false, {0x02, 0x01, 0x01}}}), false, false},
      {"only CA certificates", crl_with({{"2.5.29.28", true, idp({only_ca})}}), false, true},
      {"only user certificates", crl_with({{"2.5.29.28", true, idp({only_user})}}), true, false},
      {"only some reasons", crl_with({{"2.5.29.28", true, idp({some})}}), false, false},
      {"indirect", crl_with({{"2.5.29.28", true, idp({indirect})}}), false, false},
      {"only attribute certificates", crl_with({{"2.5.29.28", true, idp({only_attr})}}), false, false},
      {"undecodable distribution point", crl_with({{"2.5.29.28", true, {0x04, 0x00}}}), false, false},
      {"critical issuerAltName", crl_with({{"2.5.29.18", true, der::sequence({der::tlv(0x82, std::string("a.test"))})}}), false, false},
      {"issuerAltName", crl_with({{"2.5.29.18", false, der::sequence({der::tlv(0x82, std::string("a.test"))})}}), true, true},
      {"critical expiredCertsOnCRL", crl_with({{"2.5.29.60", true, dravik_test::generalized_time(T)}}), false, false},
      {"critical cRLNumber", crl_with({{"2.5.29.20", true, {0x02, 0x01, 0x07}}}), true, true},
      {"critical freshestCRL", crl_with({{"2.5.29.46", true, der::sequence({})}}), true, true},
      {"not a CRL", Bytes{0x30, 0x00}, false, false},
  };
  std::vector<Bytes> blobs;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(tr::usable_crl(r.crl, false), r.for_ee);
    EXPECT_EQ(tr::usable_crl(r.crl, true), r.for_ca);
    // Collected in table order, so that a position in blobs equals the row index used below.
    blobs.push_back(r.crl);
  }
  // The sequence yields copies in input order and can be stopped after any item.
  auto seq = tr::usable_crls(blobs, false);
  // Row 0 is the first one usable for end-entity certificates. Rows 1 to 4 are not, so the next
  // item has to be row 5, "only user certificates".
  EXPECT_EQ(seq.next(), rows[0].crl);
  EXPECT_EQ(seq.next(), rows[5].crl);
  // collect() drains only what next() has not handed out yet. Five rows are usable for end
  // entities (0, 5, 11, 13 and 14); two are gone, which leaves 3.
  std::size_t rest = seq.collect().size();
  EXPECT_EQ(rest, 3u);
}

TEST(CrlRead, FreshCrlsAtTheEdges) {
  const Bytes with_next = crl_with({}, T + 7200);
  const Bytes without_next = crl_with({}, std::nullopt);
  struct Row {
    const Bytes* crl;
    std::int64_t now;
    bool fresh;
  };
  // With a nextUpdate, 300 seconds of grace apply: T + 7500 is still fresh and T + 7501 is not.
  // Without one, the CRL lasts 86400 seconds from thisUpdate, that second included. The last row
  // shows that a clock 5000 seconds before thisUpdate does not make the CRL stale.
  for (const Row r : {Row{&with_next, T + 7200 + 300, true}, Row{&with_next, T + 7200 + 301, false},
                      Row{&without_next, T + 86400, true}, Row{&without_next, T + 86401, false},
                      Row{&without_next, T - 5000, true}}) {
    SCOPED_TRACE(r.now - T);
    // The two junk bytes come first on purpose: an unreadable blob must be skipped without ending
    // the sequence, or the fresh CRL behind it would be lost.
    const std::vector<Bytes> blobs = {Bytes{1, 2}, *r.crl};
    EXPECT_EQ(tr::fresh_crls(blobs, r.now).collect().size(), r.fresh ? 1u : 0u);
  }
}

// The returned entry still belongs to the CRL, so the ParsedCrl must outlive the pointer. OpenSSL
// gives null here when the CRL has no entries; callers build one with a single entry.
const X509_REVOKED* first_entry(const tr::ParsedCrl& crl) {
  return sk_X509_REVOKED_value(X509_CRL_get_REVOKED(crl.get()), 0);
}

TEST(CrlRead, ReasonCodesTable) {
  struct Row {
    std::vector<RawExt> exts;
    std::optional<std::uint8_t> reason;
  };
  // 0x0A is the ENUMERATED tag. A padded value (00 01) or an INTEGER tag yields no reason, while 7
  // and 11, which the standard does not assign, come back as plain numbers. With two reason
  // extensions the first wins, so the last row gives 6 and not 1.
  const std::vector<Row> rows = {
      {{{"2.5.29.21", false, {0x0A, 0x01, 0x01}}}, 1},
      {{{"2.5.29.21", false, {0x0A, 0x02, 0x00, 0x01}}}, std::nullopt},
      {{{"2.5.29.21", false, {0x0A, 0x01, 0x07}}}, 7},
      {{{"2.5.29.21", false, {0x0A, 0x01, 0x0B}}}, 11},
      {{{"2.5.29.21", false, {0x02, 0x01, 0x01}}}, std::nullopt},
      {{{"2.5.29.24", false, dravik_test::generalized_time(T)}}, std::nullopt},
      {{}, std::nullopt},
      {{{"2.5.29.21", false, {0x0A, 0x01, 0x06}}, {"2.5.29.21", false, {0x0A, 0x01, 0x01}}}, 6},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // The window of one second is harmless, since parse_crl takes no clock and so cannot judge
    // freshness.
    const Bytes der_crl = dravik_test::build_crl(ca(), CrlSpec{T, T + 1, {CrlEntrySpec{5, T, std::nullopt, rows[i].exts}}, {}});
    auto crl = tr::parse_crl(der_crl);
    ASSERT_TRUE(crl);
    EXPECT_EQ(tr::revocation_reason(first_entry(*crl)), rows[i].reason);
  }
}

TEST(CrlRead, InvalidityDatesTable) {
  using K = tr::InvalidityDate::Kind;
  const std::int64_t at = utc(2027, 6, 1, 10, 20, 30);
  auto gt = [](const std::string& text) { return der::tlv(0x18, text); };
  // Builds a GeneralizedTime whose length uses the long form (0x81 plus one byte) although it
  // would fit in the short form, which DER forbids. The third byte is only a placeholder until the
  // text is in.
  Bytes long_form = {0x18, 0x81, 0x13};
  for (char c : std::string("20270601102030.25Z")) long_form.push_back(static_cast<std::uint8_t>(c));
  // Replaces the placeholder with the real content length: 21 bytes in total less the 3 header
  // bytes gives 18, the size of the text. Without this the value would be refused for a wrong
  // length and not for the long form.
  long_form[2] = static_cast<std::uint8_t>(long_form.size() - 3);
  struct Row {
    std::string name;
    Bytes value;
    tr::InvalidityDate expected;
  };
  // Fractions are cut off, so .25 and .5 both give the whole second in at. Each unreadable value
  // is expected with time 0, because the comparison covers the whole InvalidityDate and not just
  // its kind.
  const std::vector<Row> rows = {
      {"plain", gt("20270601102030Z"), {K::At, at}},
      {"fraction", gt("20270601102030.25Z"), {K::At, at}},
      {"one fraction digit", gt("20270601102030.5Z"), {K::At, at}},
      {"without seconds", gt("202706011020Z"), {K::Unreadable, 0}},
      {"fraction, long-form length", long_form, {K::Unreadable, 0}},
      {"empty fraction", gt("20270601102030.Z"), {K::Unreadable, 0}},
      {"offset", gt("20270601102030+0300"), {K::Unreadable, 0}},
      {"month 13", gt("20271301102030Z"), {K::Unreadable, 0}},
      {"29 February of a leap year", gt("20280229000000Z"), {K::At, utc(2028, 2, 29)}},
      {"29 February otherwise", gt("20270229000000Z"), {K::Unreadable, 0}},
      {"UTCTime", der::tlv(0x17, std::string("270601102030Z")), {K::Unreadable, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(tr::invalidity_date_value(r.value), r.expected);
    // Through a CRL entry's extensions, behind another extension.
    const Bytes der_crl = dravik_test::build_crl(
        ca(), CrlSpec{T, T + 1, {CrlEntrySpec{5, T, 1, {{"2.5.29.24", false, r.value}, {"2.5.29.24", false, gt("20300101000000Z")}}}}, {}});
    auto crl = tr::parse_crl(der_crl);
    ASSERT_TRUE(crl);
    // The entry also carries a second date, in 2030. The first one decides even when it is
    // unreadable: there is no falling back to the later extension.
    EXPECT_EQ(tr::invalidity_date(tr::entry_extensions(first_entry(*crl))), r.expected);
  }
  // An empty extension list gives the default-constructed value, which is how an absent date is
  // told apart from the rows above.
  EXPECT_EQ(tr::invalidity_date({}), tr::InvalidityDate{});
}

TEST(CrlRead, NormalizeUriTable) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Only the scheme and the host are lowered. User info is kept up to the last @, so "a@b"
  // survives before "HOST", and port, path, query and fragment stay as they are. Percent escapes
  // are not decoded, and lowering is ASCII only: in the Turkish host name just the L changes. Text
  // without a scheme comes back untouched.
  for (const Row& r : std::vector<Row>{
           {"HTTP://CRL.Example.TEST/Path/A.crl?Q=1#F", "http://crl.example.test/Path/A.crl?Q=1#F"},
           {"Http://User:PW@Host.TEST:8080/x", "http://User:PW@host.test:8080/x"},
           {"http://a@b@HOST", "http://a@b@host"},
           {"ldap://LDAP.TEST/CN=Kok,O=Deneme?certificateRevocationList", "ldap://ldap.test/CN=Kok,O=Deneme?certificateRevocationList"},
           {"NoScheme/PATH", "NoScheme/PATH"},
           {"http://HOST%41/%2F", "http://host%41/%2F"},
           {"HTTP://ŞİŞLİ.TEST/x", "http://ŞİŞlİ.test/x"},
           {"", ""},
       }) {
    EXPECT_EQ(tr::normalize_uri(r.in), r.out) << r.in;
  }
  // A default port is not dropped, so the two spellings of the same endpoint count as different
  // names.
  EXPECT_NE(tr::normalize_uri("http://host.test:80/x"), tr::normalize_uri("http://host.test/x"));
}

// The caller owns the result and must release it with GENERAL_NAME_free. ASN1_STRING_set copies
// the text, and the set0 call hands s over to n, so s must not be freed separately.
GENERAL_NAME* uri_name(const std::string& uri) {
  GENERAL_NAME* n = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  ASN1_STRING_set(s, uri.data(), static_cast<int>(uri.size()));
  GENERAL_NAME_set0_value(n, GEN_URI, s);
  return n;
}

// Same ownership as uri_name; only the name type differs, which lets the test pair equal text
// under two types.
GENERAL_NAME* dns_name(const std::string& dns) {
  GENERAL_NAME* n = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size()));
  GENERAL_NAME_set0_value(n, GEN_DNS, s);
  return n;
}

TEST(CrlRead, GeneralNamesIntersect) {
  // Owns the names until the test ends, since the lists compared below hold bare pointers.
  std::vector<std::unique_ptr<GENERAL_NAME, decltype(&GENERAL_NAME_free)>> keep;
  auto hold = [&](GENERAL_NAME* n) {
    keep.emplace_back(n, GENERAL_NAME_free);
    return static_cast<const GENERAL_NAME*>(n);
  };
  const auto a = hold(uri_name("http://crl.test/a.crl"));
  const auto a_caps = hold(uri_name("HTTP://CRL.TEST/a.crl"));
  const auto a_path_caps = hold(uri_name("http://crl.test/A.crl"));
  const auto dns = hold(dns_name("crl.test"));
  const auto dns2 = hold(dns_name("crl.test"));
  const auto uri_host = hold(uri_name("crl.test"));
  // One matching pair is enough: the DNS name finds no partner, but the URI equals a_caps once
  // scheme and host are lowered.
  EXPECT_TRUE(tr::general_names_intersect({dns, a}, {a_caps}));
  // Paths keep their case, so a.crl and A.crl are different names.
  EXPECT_FALSE(tr::general_names_intersect({a}, {a_path_caps}));
  EXPECT_TRUE(tr::general_names_intersect({dns}, {dns2}));
  // Equal text is not enough; the DNS name and the URI both read "crl.test" but differ in type.
  EXPECT_FALSE(tr::general_names_intersect({dns}, {uri_host}));
  EXPECT_FALSE(tr::general_names_intersect({}, {a}));
}

}  // namespace
