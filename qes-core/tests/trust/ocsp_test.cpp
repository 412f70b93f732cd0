// OCSP response readers: CertID matching, the freshness filter, delegate choice, name comparison and the
// count of material no available certificate authenticates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "trust/ocsp.h"
#include "support/revocation_pki.h"

namespace {

namespace tr = dravik_qes_core::trust;
using dravik_test::Bytes;
using dravik_test::CertSpec;
using dravik_test::Issued;
using dravik_test::OcspSingleSpec;
using dravik_test::OcspSpec;
using dravik_test::OcspStatus;
using dravik_test::utc;

// Validity shared by all certificates of this file, wide enough to contain T and every clock value
// used below.
const std::int64_t kFrom = utc(2024, 1, 1);
const std::int64_t kTo = utc(2034, 1, 1);
const std::int64_t T = utc(2027, 3, 1);

// Two unrelated roots and a leaf issued by the first. The roots are built by member initializers,
// which run before the constructor body, so root is ready when the leaf is issued from it.
struct Pki {
  Issued root = dravik_test::make_root("OCSP Kok", kFrom, kTo);
  Issued other = dravik_test::make_root("Baska", kFrom, kTo);
  Issued leaf;
  Pki() {
    CertSpec l;
    l.subject = {{"CN", "Imzaci"}};
    l.not_before = kFrom;
    l.not_after = kTo;
    l.extensions = dravik_test::leaf_extensions();
    leaf = dravik_test::issue(root, l);
  }
  // Issues a responder certificate; without eku it has no extended key usage at all. Passing a key
  // puts the same key into another certificate, which is how two delegates come to fit one
  // signature.
  Issued delegate(const Issued& issuer, bool eku, dravik_test::Key key = nullptr) const {
    CertSpec d;
    d.subject = {{"CN", "Yanitlayici"}};
    d.not_before = kFrom;
    d.not_after = kTo;
    if (eku) d.extensions = {{"extendedKeyUsage", "OCSPSigning"}};
    return dravik_test::issue(issuer, d, key);
  }
  OcspSingleSpec single(std::int64_t this_update, std::optional<std::int64_t> next_update,
                        std::string hash = "sha1") const {
    OcspSingleSpec s;
    s.serial = dravik_test::serial_of(leaf.der);
    // Points into this object, so a single must not outlive the Pki it came from. The shared
    // static instance meets that for every test here.
    s.issuer = &root;
    s.this_update = this_update;
    s.next_update = next_update;
    s.hash = std::move(hash);
    return s;
  }
  // With no signer given, the root signs the response itself. certs are the certificates carried
  // inside the response; the signer is not added to them, so "delegate not carried" can be tested.
  Bytes response(std::vector<OcspSingleSpec> singles, const Issued* signer = nullptr, std::vector<Bytes> certs = {}) const {
    OcspSpec spec;
    spec.produced_at = T;
    spec.singles = std::move(singles);
    spec.certs = std::move(certs);
    return dravik_test::build_ocsp(signer ? *signer : root, spec);
  }
};

// Built once on first use and constant afterwards, so tests share the keys without affecting each
// other.
const Pki& pki() {
  static const Pki p;
  return p;
}

TEST(Ocsp, ResponsesForCertAtTheEdges) {
  const Pki& k = pki();
  auto leaf = dravik_test::parse(k.leaf.der);
  auto root = dravik_test::parse(k.root.der);
  // Holds bare pointers to the leaf and its issuer, so both parsed certificates must stay alive
  // through the loop.
  const auto pair = std::make_pair<const X509*, const X509*>(leaf.get(), root.get());
  const Bytes with_next = k.response({k.single(T, T + 3600)});
  const Bytes without_next = k.response({k.single(T, std::nullopt)});
  // Two answers for the same certificate in one response: the first is fresh at T, the second
  // ended two days earlier.
  const Bytes fresh_and_stale = k.response({k.single(T, T + 3600), k.single(T - 86400 * 3, T - 86400 * 2)});
  auto other_serial = k.single(T, T + 3600);
  // One above the leaf's serial under the same issuer, so only the serial can cause the mismatch.
  other_serial.serial += 1;
  const Bytes for_another = k.response({other_serial});
  struct Row {
    const Bytes* blob;
    std::int64_t now;
    bool yielded;
  };
  // Same margins as for CRLs: 300 seconds past nextUpdate, or 86400 after thisUpdate when there is
  // none. A single stale answer for the certificate holds back the whole response, even next to a
  // fresh one.
  for (const Row r : {Row{&with_next, T + 3600 + 300, true}, Row{&with_next, T + 3600 + 301, false},
                      Row{&without_next, T + 86400, true}, Row{&without_next, T + 86401, false},
                      Row{&fresh_and_stale, T, false}, Row{&for_another, T, false}}) {
    SCOPED_TRACE(r.now - T);
    // An empty SEQUENCE goes first to show that an undecodable blob is skipped and the one after
    // it is still reached.
    const std::vector<Bytes> blobs = {Bytes{0x30, 0x00}, *r.blob};
    EXPECT_EQ(tr::ocsp_responses_for_cert(blobs, pair, r.now).collect().size(), r.yielded ? 1u : 0u);
    // Without a certificate and issuer pair nothing is yielded, whatever the blobs contain.
    EXPECT_TRUE(tr::ocsp_responses_for_cert(blobs, std::nullopt, r.now).collect().empty());
  }
}

TEST(Ocsp, CertIdHashAndSerial) {
  const Pki& k = pki();
  auto root = dravik_test::parse(k.root.der);
  auto other = dravik_test::parse(k.other.der);
  const Bytes serial = tr::cert_serial_bytes(dravik_test::parse(k.leaf.der).get());
  struct Row {
    std::string hash;
    const X509* issuer;
    bool matches;
  };
  // The CertID is built for the first root each time. Checking it against the other root with the
  // same serial must fail, so a matching serial alone does not count.
  for (const Row& r : {Row{"sha1", root.get(), true}, Row{"sha256", root.get(), true}, Row{"sha384", root.get(), true},
                       Row{"sha512", root.get(), true}, Row{"sha1", other.get(), false},
                       Row{"sha384", other.get(), false}}) {
    SCOPED_TRACE(r.hash);
    auto decoded = tr::decode_basic_ocsp(k.response({k.single(T, T + 60, r.hash)}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(tr::ocsp_cert_id_matches(decoded->responses[0].cert_id, r.issuer, serial), r.matches);
  }
  auto decoded = tr::decode_basic_ocsp(k.response({k.single(T, T + 60)}));
  // Serials are compared byte for byte: a leading zero leaves the number the same but still breaks
  // the match.
  Bytes longer = serial;
  longer.insert(longer.begin(), 0x00);
  EXPECT_FALSE(tr::ocsp_cert_id_matches(decoded->responses[0].cert_id, root.get(), longer));
}

TEST(Ocsp, AuthenticatingSignerChoice) {
  const Pki& k = pki();
  auto root = dravik_test::parse(k.root.der);
  const Issued d1 = k.delegate(k.root, true);
  const Issued d2 = k.delegate(k.root, true);
  const Issued d2_again = k.delegate(k.root, true, d2.key);  // the same key in another certificate
  const Issued no_eku = k.delegate(k.root, false);
  const Issued foreign = k.delegate(k.other, true);
  struct Row {
    std::string name;
    Bytes response;
    std::optional<Bytes> signer;
  };
  // The issuer's own signature wins over a carried delegate. In the second row no_eku is passed
  // over, and d2_again is chosen ahead of d2 because it comes first and holds the same key. A
  // delegate needs the OCSPSigning usage, issuance by the given CA and a place in the response;
  // the last three rows each lack one of these.
  const std::vector<Row> rows = {
      {"issuer, with a valid delegate carried", k.response({k.single(T, T + 60)}, nullptr, {d1.der}), k.root.der},
      {"first of two qualifying delegates", k.response({k.single(T, T + 60)}, &d2, {no_eku.der, d2_again.der, d2.der}), d2_again.der},
      {"delegate without OCSPSigning", k.response({k.single(T, T + 60)}, &no_eku, {no_eku.der}), std::nullopt},
      {"delegate of another CA", k.response({k.single(T, T + 60)}, &foreign, {foreign.der}), std::nullopt},
      {"delegate not carried", k.response({k.single(T, T + 60)}, &d1), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto decoded = tr::decode_basic_ocsp(r.response);
    ASSERT_TRUE(decoded);
    auto signer = tr::ocsp_authenticated(*decoded, root.get());
    // Must be fatal, since the next line dereferences the expected signer whenever a signer was
    // found.
    ASSERT_EQ(signer.has_value(), r.signer.has_value());
    if (signer) { EXPECT_EQ(dravik_qes_core::x509::cert_der(signer->get()), *r.signer); }
  }
  // A non-successful OCSPResponse (tryLater, no responseBytes) does not decode.
  EXPECT_FALSE(tr::decode_basic_ocsp(Bytes{0x30, 0x03, 0x0A, 0x01, 0x03}));
}

// The caller frees the returned name. X509_NAME_add_entry copies the entry, so each one is freed
// in the loop; -1 appends at the end and 0 starts a new RDN, which keeps the attributes in the
// given order.
X509_NAME* name_of(std::vector<std::tuple<std::string, int, std::string>> attrs) {
  X509_NAME* n = X509_NAME_new();
  for (const auto& [field, type, value] : attrs) {
    X509_NAME_ENTRY* e = X509_NAME_ENTRY_create_by_txt(nullptr, field.c_str(), type,
                                                       reinterpret_cast<const unsigned char*>(value.data()),
                                                       static_cast<int>(value.size()));
    X509_NAME_add_entry(n, e, -1, 0);
    X509_NAME_ENTRY_free(e);
  }
  return n;
}

TEST(Ocsp, NamesEqualTable) {
  using N = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;
  const N base(name_of({{"O", V_ASN1_UTF8STRING, "Deneme"}, {"CN", V_ASN1_PRINTABLESTRING, "Kok"}}), X509_NAME_free);
  struct Row {
    std::string name;
    std::vector<std::tuple<std::string, int, std::string>> attrs;
    bool equal;
  };
  // UTF8String and PrintableString with the same text are equal, but IA5String is not equal to
  // either. Case and attribute order count, and a name that is only the beginning of the other is
  // different.
  for (const Row& r : std::vector<Row>{
           {"same", {{"O", V_ASN1_UTF8STRING, "Deneme"}, {"CN", V_ASN1_PRINTABLESTRING, "Kok"}}, true},
           {"UTF8String for PrintableString", {{"O", V_ASN1_PRINTABLESTRING, "Deneme"}, {"CN", V_ASN1_UTF8STRING, "Kok"}}, true},
           {"IA5String", {{"O", V_ASN1_UTF8STRING, "Deneme"}, {"CN", V_ASN1_IA5STRING, "Kok"}}, false},
           {"case", {{"O", V_ASN1_UTF8STRING, "Deneme"}, {"CN", V_ASN1_PRINTABLESTRING, "KOK"}}, false},
           {"order", {{"CN", V_ASN1_PRINTABLESTRING, "Kok"}, {"O", V_ASN1_UTF8STRING, "Deneme"}}, false},
           {"shorter", {{"O", V_ASN1_UTF8STRING, "Deneme"}}, false},
       }) {
    SCOPED_TRACE(r.name);
    const N other(name_of(r.attrs), X509_NAME_free);
    EXPECT_EQ(tr::names_equal(base.get(), other.get()), r.equal);
    // Checked in both directions, so that for "shorter" neither the longer nor the shorter name
    // may pass as equal when it stands first.
    EXPECT_EQ(tr::names_equal(other.get(), base.get()), r.equal);
  }
}

TEST(Ocsp, CountUnauthenticatedRevocation) {
  const Pki& k = pki();
  const Issued d = k.delegate(k.root, true);
  // One CRL from the root, one made with the other root's key but the first root's subject, and
  // junk. A matching issuer name must not be enough to authenticate the second.
  const std::vector<Bytes> crls = {dravik_test::build_crl(k.root, {T, T + 60, {}, {}}),
                                   dravik_test::build_crl(k.other, {T, T + 60, {}, {}}, dravik_test::subject_der(k.root.der)),
                                   Bytes{1, 2, 3}};
  const std::vector<Bytes> ocsps = {k.response({k.single(T, T + 60)}), k.response({k.single(T, T + 60)}, &d, {d.der}),
                                    k.response({k.single(T, T + 60)}, &k.other), Bytes{0x30, 0x00}};
  // With no certificates available everything counts, the unreadable blobs included: 3 CRLs and 4
  // OCSP responses.
  EXPECT_EQ(tr::count_unauthenticated_revocation(crls, ocsps, {}), (std::pair<std::uint64_t, std::uint64_t>(3, 4)));
  const std::vector<Bytes> pool = {Bytes{9, 9}, k.leaf.der, k.root.der};
  // The root in the pool settles its own CRL and two responses, its own and the one whose carried
  // delegate it issued. That leaves 3 - 1 = 2 and 4 - 2 = 2. The junk entry in the pool is passed
  // over.
  EXPECT_EQ(tr::count_unauthenticated_revocation(crls, ocsps, pool), (std::pair<std::uint64_t, std::uint64_t>(2, 2)));
  EXPECT_EQ(tr::match_embedded_ocsp(crls, ocsps, pool), tr::count_unauthenticated_revocation(crls, ocsps, pool));
}

}  // namespace
