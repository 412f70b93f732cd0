// The certificate tables built into the program, the sets made from them, and the checks of candidate roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "app_dirs/digest.h"
#include "kit/cert_factory.h"
#include "trust/anchor_rows.h"
#include "trust/anchors.h"
#include "trust/chain.h"

namespace {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::trust;
namespace x509 = dravik_qes_core::x509;
using dravik_test::Bytes;
using dravik_test::CertSpec;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file that can't be opened gives empty bytes, not an error, so it shows up as a mismatch in the
// caller's comparison.
Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ManifestRow {
  std::string table;
  std::string file;
  bool pem = false;
};

// The folder the build embedded (in this flavour: every row, stand-ins for the providers' files).
const fs::path kAnchorDir = fs::path(DRAVIK_EMBEDDED_ANCHOR_DIR);
// The manifest comes from the source tree, while the certificate files it lists are looked up in
// the folder the build embedded.
const fs::path kManifest = fs::path(DRAVIK_SOURCE_DIR) / "qes-core" / "anchors" / "tables.txt";

// The rows of the manifest whose certificate file is present, in manifest order.
std::vector<ManifestRow> present_rows() {
  std::ifstream in(kManifest);
  std::vector<ManifestRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ManifestRow row;
    std::string form;
    // Fields are split at white space. A row without a third field leaves form empty and so counts
    // as DER.
    fields >> row.table >> row.file >> form;
    row.pem = form == "pem";
    std::error_code ec;
    // For a missing file this overload sets ec and returns the largest uintmax_t, which is above
    // 0, so it is the !ec test that drops the row. The size test drops empty files. The order
    // matters, because ec is filled by the call on the left.
    if (fs::file_size(kAnchorDir / row.table / row.file, ec) > 0 && !ec) rows.push_back(row);
  }
  return rows;
}

// Rebuilds one table from the files on disk in manifest order, with PEM files turned into DER so
// that both forms compare with the built-in lists. A file that pem_to_der refuses is left out,
// which makes the expected list shorter.
std::vector<Bytes> expected_table(const std::string& table) {
  std::vector<Bytes> out;
  for (const auto& row : present_rows()) {
    if (row.table != table) continue;
    auto der = v::pem_to_der(read_bytes(kAnchorDir / row.table / row.file));
    if (der) out.push_back(*der);
  }
  return out;
}

std::vector<Bytes> concat(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AnchorTables, EveryPresentRowIsBuiltInInOrder) {
  const auto rows = present_rows();
  const auto built = v::embedded_anchor_rows();
  // Stops the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(built.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].file);
    EXPECT_EQ(built[i].table, rows[i].table);
    EXPECT_EQ(built[i].file_name, rows[i].file);
    EXPECT_EQ(built[i].stored_as_pem, rows[i].pem);
    // size is a pointer to the length, so it is dereferenced to find the end of the row's bytes.
    const Bytes stored(built[i].bytes, built[i].bytes + *built[i].size);
    EXPECT_EQ(stored, read_bytes(kAnchorDir / rows[i].table / rows[i].file));
    // PEM rows hold PEM text, the others DER; both decode to a certificate.
    const std::string head(stored.begin(), stored.begin() + std::min<std::size_t>(stored.size(), 27));
    // The marker is 27 characters long, the most that head takes. A shorter file gives a shorter
    // head, which compares unequal and counts as not PEM.
    EXPECT_EQ(head == "-----BEGIN CERTIFICATE-----", rows[i].pem);
    auto der = v::pem_to_der(stored);
    ASSERT_TRUE(der);
    EXPECT_TRUE(v::cert_der_parses(*der));
  }
  EXPECT_EQ(v::embedded_tr_roots(), expected_table("embedded_tr_roots"));
  EXPECT_EQ(v::embedded_intl_roots_1(), expected_table("embedded_intl_roots_1"));
  EXPECT_EQ(v::embedded_intl_roots_2(), expected_table("embedded_intl_roots_2"));
  EXPECT_EQ(v::embedded_own_pki(), expected_table("embedded_own_pki"));
  EXPECT_EQ(v::embedded_sub_cas(), expected_table("embedded_sub_cas"));
  // The intermediates' positions among the built-in certificates follow the table's order.
  const auto subs = v::embedded_sub_cas();
  ASSERT_EQ(v::embedded_sub_ca_positions().size(), subs.size());
  for (std::size_t i = 0; i < subs.size(); ++i) {
    // A position is an index into builtin_certs(), so the certificate found there must have the
    // same bytes as the intermediate at the same place in its table.
    EXPECT_EQ(v::builtin_certs()[v::embedded_sub_ca_positions()[i]].der, subs[i]);
  }
}

TEST(AnchorTables, InternationalRootsAreTheExpectedSelfSignedCas) {
  // The names follow the table's order. Two different roots share the common name "GlobalSign", so
  // it is the order and the size check that tie an entry to its row.
  const std::vector<std::string> cn1 = {"QuoVadis Root CA 1 G3",   "QuoVadis Root CA 2 G3", "DigiCert Global Root G2",
                                        "GlobalSign",              "GlobalSign",            "D-TRUST Root Class 3 CA 2 2009"};
  const std::vector<std::string> cn2 = {"DigiCert Trusted Root G4", "SSL.com Root Certification Authority RSA"};
  // An ASSERT inside the lambda leaves the lambda alone, so a failure in the first table does not
  // keep the second from being checked.
  auto check = [](const std::vector<Bytes>& table, const std::vector<std::string>& cns) {
    ASSERT_EQ(table.size(), cns.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(cns[i]);
      auto cert = x509::parse_certificate(table[i]);
      ASSERT_TRUE(cert);
      EXPECT_EQ(x509::name_common_name(X509_get_subject_name(cert->get())), cns[i]);
      EXPECT_TRUE(x509::is_self_issued(cert->get()));
      // The certificate is passed as both subject and issuer, so its signature is checked with its
      // own public key.
      EXPECT_EQ(x509::verify_link_signature(cert->get(), cert->get()), x509::SignatureValueCheck::Verified);
      EXPECT_TRUE(v::is_ca_certificate(table[i]));
    }
  };
  check(v::embedded_intl_roots_1(), cn1);
  check(v::embedded_intl_roots_2(), cn2);
}

TEST(AnchorTables, OwnCertificatesHaveTheirRoles) {
  const auto own = v::embedded_own_pki();
  // The order is fixed: index 0 is the seal certificate and index 1 the root, and the role checks
  // below rely on it.
  ASSERT_EQ(own.size(), 2u);
  auto seal = x509::parse_certificate(own[0]);
  auto root = x509::parse_certificate(own[1]);
  ASSERT_TRUE(seal && root);
  // Both certificates bear the same subject name, so a lookup by name can't tell them apart. What
  // separates them here is basicConstraints and key usage.
  EXPECT_EQ(x509::name_der(X509_get_subject_name(seal->get())), x509::name_der(X509_get_subject_name(root->get())));
  for (const auto* c : {seal->get(), root->get()}) {
    EXPECT_TRUE(x509::is_self_issued(c));
    EXPECT_EQ(x509::verify_link_signature(c, c), x509::SignatureValueCheck::Verified);
    EXPECT_EQ(X509_get_signature_nid(c), NID_sha256WithRSAEncryption);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(c)), 2048);
    // Both edges of the period are probed to the second: the first midnight is valid and the
    // second before it is not yet valid, while the last second of the final day is valid and the
    // next midnight is expired.
    EXPECT_EQ(v::chain::leaf_validity(c, dravik_test::utc(2026, 6, 24)), v::chain::LeafValidity::Valid);
    EXPECT_EQ(v::chain::leaf_validity(c, dravik_test::utc(2026, 6, 23, 23, 59, 59)),
              v::chain::LeafValidity::NotYetValid);
    EXPECT_EQ(v::chain::leaf_validity(c, dravik_test::utc(2036, 6, 21, 23, 59, 59)), v::chain::LeafValidity::Valid);
    EXPECT_EQ(v::chain::leaf_validity(c, dravik_test::utc(2036, 6, 22)), v::chain::LeafValidity::Expired);
  }
  auto bits = [](const X509* c) { return x509::key_usage_bits(*x509::find_extension(c, "2.5.29.15")); };
  EXPECT_FALSE(x509::basic_constraints(seal->get())->ca);
  EXPECT_EQ(bits(seal->get()), 0x0003);  // digitalSignature, nonRepudiation
  EXPECT_TRUE(x509::basic_constraints(root->get())->ca);
  EXPECT_EQ(bits(root->get()), 0x0061);  // digitalSignature, keyCertSign, cRLSign
  EXPECT_FALSE(v::is_ca_certificate(own[0]));
  EXPECT_TRUE(v::is_ca_certificate(own[1]));

  // The seal certificate anchors itself in verification; the timestamp set leaves both out.
  auto r = v::chain::evaluate(seal->get(), {}, v::embedded_anchor_set(), dravik_test::utc(2027, 1, 1), false);
  EXPECT_TRUE(r.trusted);
  // Certificate, intermediates and time are the same as above. The anchor set is the one thing
  // that changes, so the different outcome comes from it.
  EXPECT_FALSE(v::chain::evaluate(seal->get(), {}, v::timestamp_anchor_set(), dravik_test::utc(2027, 1, 1), false)
                   .trusted);
}

TEST(AnchorSets, AreAssembledFromTheTables) {
  const auto tr = v::embedded_tr_roots();
  const auto i1 = v::embedded_intl_roots_1();
  const auto i2 = v::embedded_intl_roots_2();
  const auto own = v::embedded_own_pki();
  // Vectors compare element by element, so this fixes the order of the tables in the set as well
  // as its contents.
  EXPECT_EQ(v::embedded_anchor_set(), concat({tr, i1, i2, own}));
  EXPECT_EQ(v::timestamp_anchor_set(), concat({tr, i1, i2}));
  EXPECT_EQ(v::embedded_anchor_set().size(), v::timestamp_anchor_set().size() + 2);
  const auto sub = v::embedded_sub_cas();
  const auto anchors = v::embedded_anchor_set();
  for (const auto& s : sub) {
    // The count compares whole DER encodings, so it looks for the very same certificate, not for
    // another one with the same name.
    EXPECT_EQ(std::count(anchors.begin(), anchors.end(), s), 0);
  }
  std::vector<Bytes> kamusm;
  for (const auto& row : v::embedded_anchor_rows()) {
    // The table test matters as well as the prefix: an intermediate whose file name starts the
    // same way must not become an anchor of this set.
    if (row.table == "embedded_tr_roots" && row.file_name.starts_with("kamusm-")) {
      kamusm.push_back(*v::pem_to_der(std::span<const std::uint8_t>(row.bytes, *row.size)));
    }
  }
  EXPECT_EQ(v::kamusm_anchor_set(), kamusm);
  EXPECT_EQ(v::embedded_anchor_index().fingerprints.size(), v::embedded_anchor_set().size());
}

// pem_to_der has three outcomes: PEM is decoded, input without a complete BEGIN marker comes back
// unchanged, and damaged PEM gives no value. A returned value is therefore no proof of a
// certificate, which is why cert_der_parses is a separate check.
TEST(PemToDer, Cases) {
  auto key = dravik_test::make_ec_key();
  CertSpec spec;
  spec.subject = {{"CN", "PEM"}};
  spec.not_before = dravik_test::utc(2025, 1, 1);
  spec.not_after = dravik_test::utc(2030, 1, 1);
  const Bytes a = dravik_test::make_cert(spec, key);
  const Bytes b = dravik_test::make_cert(spec, key);
  const std::string pem_a = dravik_test::to_pem(a);
  const std::string pem_b = dravik_test::to_pem(b);

  EXPECT_EQ(v::pem_to_der(a), a);
  EXPECT_EQ(v::pem_to_der(bytes_of(pem_a)), a);
  // With two blocks in one file, the first is decoded and the second is ignored.
  EXPECT_EQ(v::pem_to_der(bytes_of(pem_a + pem_b)), a);
  EXPECT_EQ(v::pem_to_der(bytes_of("# exported root\nsubject=PEM\n" + pem_a)), a);
  std::string crlf;
  for (char c : pem_a) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(v::pem_to_der(bytes_of(crlf)), a);
  std::string indented = pem_a;
  // The position after the first line break is the start of the base64 text, so the blanks indent
  // its first line.
  indented.insert(indented.find('\n') + 1, "   ");
  EXPECT_EQ(v::pem_to_der(bytes_of(indented)), a);

  std::string bad = pem_a;
  // Overwrites the fifth base64 character. '*' is outside the alphabet, and the decoder must
  // refuse it, not skip it as it does blanks and line ends.
  bad[bad.find('\n') + 5] = '*';
  EXPECT_FALSE(v::pem_to_der(bytes_of(bad)));
  std::string unpadded = pem_a;
  const auto eq = unpadded.find('=');
  // Padding exists only when the DER length isn't a multiple of three. The length of an ECDSA
  // signature varies between runs, so this case may have nothing to remove.
  if (eq != std::string::npos) {
    unpadded.erase(eq, 1);
    EXPECT_FALSE(v::pem_to_der(bytes_of(unpadded)));
  }
  std::string not_utf8 = pem_a;
  // The byte 0xFF can't occur in UTF-8. It goes at the end of the BEGIN line, which leaves the
  // base64 text itself intact.
  not_utf8.insert(not_utf8.find('\n'), "\xff");
  EXPECT_FALSE(v::pem_to_der(bytes_of(not_utf8)));

  // A marker cut short after nine characters is treated as plain bytes, not as damaged PEM.
  const Bytes nine = bytes_of("-----BEGI");
  EXPECT_EQ(v::pem_to_der(nine), nine);
  EXPECT_EQ(v::pem_to_der(Bytes{}), Bytes{});
  const Bytes text = bytes_of("not a certificate at all");
  EXPECT_EQ(v::pem_to_der(text), text);
  // AQID is base64 for the bytes 1, 2, 3. Neither the label in the marker nor the decoded content
  // has to be that of a certificate.
  EXPECT_EQ(v::pem_to_der(bytes_of("-----BEGIN X-----\nAQID\n-----END X-----\n")), (Bytes{1, 2, 3}));
}

TEST(CandidateChecks, ParsesAndCaRules) {
  auto key = dravik_test::make_ec_key();
  // The extensions are the one input that varies, so differing results below come from them.
  auto make = [&](std::vector<std::pair<std::string, std::string>> ext) {
    CertSpec spec;
    spec.subject = {{"CN", "Aday"}};
    spec.not_before = dravik_test::utc(2025, 1, 1);
    spec.not_after = dravik_test::utc(2030, 1, 1);
    spec.extensions = std::move(ext);
    return dravik_test::make_cert(spec, key);
  };
  EXPECT_FALSE(v::is_ca_certificate(make(dravik_test::leaf_extensions())));
  // Without a key usage extension, CA:TRUE is enough. Once the extension is there, it must allow
  // certificate signing, so cRLSign alone fails in the next check.
  EXPECT_TRUE(v::is_ca_certificate(make({{"basicConstraints", "critical,CA:TRUE"}})));
  EXPECT_FALSE(v::is_ca_certificate(make({{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "cRLSign"}})));
  // 05 00 is an ASN.1 NULL where a BIT STRING belongs. A key usage that can't be read must lead to
  // refusal and not be taken for an absent one.
  EXPECT_FALSE(v::is_ca_certificate(make({{"basicConstraints", "critical,CA:TRUE"}, {"2.5.29.15", "DER:0500"}})));
  // The reverse case: the right to sign certificates doesn't make a CA when basicConstraints is
  // absent.
  EXPECT_FALSE(v::is_ca_certificate(make({{"keyUsage", "keyCertSign"}})));
  EXPECT_FALSE(v::is_ca_certificate(make({})));
  // 30 00 is an empty SEQUENCE, which is well-formed DER but no certificate.
  EXPECT_FALSE(v::is_ca_certificate(Bytes{0x30, 0x00}));
  EXPECT_TRUE(v::cert_der_parses(make({})));
  EXPECT_FALSE(v::cert_der_parses(Bytes{0x30, 0x00}));
  // This check takes DER alone, so PEM input has to go through pem_to_der first.
  EXPECT_FALSE(v::cert_der_parses(bytes_of(dravik_test::to_pem(make({})))));
}

// A certificate with the subject and key of `original` but another serial, period and signature.
Bytes reissue(const Bytes& original) {
  auto cert = dravik_test::parse(original);
  std::unique_ptr<X509, decltype(&X509_free)> copy(X509_new(), X509_free);
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(copy.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(copy.get()), 77);
  X509_set_subject_name(copy.get(), X509_get_subject_name(cert.get()));
  X509_set_issuer_name(copy.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(copy.get(), X509_get0_pubkey(cert.get()));
  ASN1_TIME_set(X509_getm_notBefore(copy.get()), dravik_test::utc(2025, 1, 1));
  ASN1_TIME_set(X509_getm_notAfter(copy.get()), dravik_test::utc(2030, 1, 1));
  // The signing key is a fresh one, unrelated to the public key set above, so the copy's signature
  // doesn't verify with its own key. Tests that still match the copy show that subject and key
  // decide, not the signature.
  auto signer = dravik_test::make_ec_key();
  X509_sign(copy.get(), signer.get(), EVP_sha256());
  // A null pointer makes i2d_X509 allocate the buffer. The caller owns it, so it is freed once its
  // bytes are copied.
  unsigned char* out = nullptr;
  int len = i2d_X509(copy.get(), &out);
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

// The codes are 0 for a built-in anchor, 1 for a built-in intermediate and 2 for everything else,
// including bytes that don't parse.
TEST(EmbeddedRootKind, AnchorsIntermediatesAndOthers) {
  const auto anchors = v::embedded_anchor_set();
  ASSERT_FALSE(anchors.empty());
  for (const auto& a : anchors) EXPECT_EQ(v::embedded_root_kind(a), 0);
  // Re-issued with the same subject and key: still the same CA.
  const Bytes copy = reissue(anchors.front());
  // If the copy had the same bytes, the next check would merely repeat the exact match made in the
  // loop.
  ASSERT_NE(copy, anchors.front());
  EXPECT_EQ(v::embedded_root_kind(copy), 0);
  EXPECT_EQ(v::embedded_root_kind(reissue(anchors.back())), 0);
  for (const auto& s : v::embedded_sub_cas()) EXPECT_EQ(v::embedded_root_kind(s), 1);
  auto user = dravik_test::make_root("Kullanıcı", dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1));
  EXPECT_EQ(v::embedded_root_kind(user.der), 2);
  EXPECT_EQ(v::embedded_root_kind(Bytes{1, 2, 3}), 2);
}

TEST(CertSummary, NamesAreSanitised) {
  auto key = dravik_test::make_ec_key();
  CertSpec spec;
  // The zero-width space is dropped, the two blanks collapse into one and the tab becomes a blank,
  // which gives "Ali Veli Kaya".
  spec.subject = {{"CN", "Ali\u200b  Veli\tKaya"}};
  spec.not_before = dravik_test::utc(2025, 1, 1);
  spec.not_after = dravik_test::utc(2030, 1, 1);
  // The last argument sets the issuer name. Its CN is 200 characters long, so the summary must
  // pick CN over O and cut it to 120 characters plus an ellipsis.
  const Bytes cert = dravik_test::make_cert(spec, key, {{"O", "Kurum"}, {"CN", std::string(200, 'x')}});
  auto s = v::cert_summary(cert);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->not_after, dravik_test::utc(2030, 1, 1));
  EXPECT_EQ(s->subject_cn, "Ali Veli Kaya");
  EXPECT_EQ(s->issuer_cn, std::string(120, 'x') + "\u2026");
  EXPECT_FALSE(v::cert_summary(Bytes{1, 2}));
  // With no CN in the subject, the field stays empty and O is not used in its place.
  spec.subject = {{"O", "Adsız"}};
  auto no_cn = v::cert_summary(dravik_test::make_cert(spec, key));
  ASSERT_TRUE(no_cn);
  EXPECT_FALSE(no_cn->subject_cn);
}

TEST(ProviderLabel, ByFileNamePrefix) {
  auto root = dravik_test::make_root("Sağlayıcı Kök", dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1));
  const std::string pem = dravik_test::to_pem(root.der);
  const Bytes pem_bytes = bytes_of(pem);
  // An empty label means that the file name belongs to no provider. Several prefixes may share one
  // label, as the three E-Güven rows do.
  const std::map<std::string, std::optional<std::string>> cases = {
      {"arkimza-root-ecc-s1.crt", "ArkSigner"},
      {"ayyildiz-root.crt", "Ayyıldız"},
      {"egmsm-nes-subca-s6.crt", "Emniyet Genel Müdürlüğü"},
      {"eguven-root-s6.crt", "E-Güven"},
      {"eimzatr-root-v2.crt", "EİMZATR"},
      {"etugra-root-ecc.crt", "E-Tuğra"},
      {"kamusm-nes-root-v6.crt", "Kamu SM"},
      {"turkcell-mobil-nes-ecc-s7.crt", "E-Güven"},
      {"turktelekom-mobil-nes-ecc-s7.crt", "E-Güven"},
      {"turktrust-root-h7.crt", "TÜRKTRUST"},
      {"quovadis-root-ca1-g3.crt", std::nullopt},
      {"dravik-org-root.crt", std::nullopt},
  };
  auto parsed = dravik_test::parse(root.der);
  const Bytes subject = x509::name_der(X509_get_subject_name(parsed.get()));
  for (const auto& [file, label] : cases) {
    SCOPED_TRACE(file);
    // The certificate is the same for all the file names, so the label can come from the name
    // alone, while the first half of the result is the certificate's subject.
    auto got = v::anchor_provider_label({file, root.der});
    EXPECT_EQ(got.has_value(), label.has_value());
    if (got && label) {
      EXPECT_EQ(got->second, *label);
      EXPECT_EQ(got->first, subject);
    }
    // PEM rows read the same.
    auto from_pem = v::anchor_provider_label({file, pem_bytes});
    EXPECT_EQ(from_pem.has_value(), label.has_value());
  }
  // A known prefix isn't enough: without a certificate that decodes there is no subject to pair
  // the label with.
  EXPECT_FALSE(v::anchor_provider_label({"kamusm-broken.crt", bytes_of("not a certificate")}));

  // The provider list answers for the issuer names of the Turkish rows present in this build.
  std::size_t turkish = 0;
  for (const auto& row : v::embedded_anchor_rows()) {
    if (row.table != "embedded_tr_roots" && row.table != "embedded_sub_cas") continue;
    auto entry = v::anchor_provider_label({row.file_name, {row.bytes, *row.size}});
    // Rows whose file name gives no label are passed over, so the lookup below is required only
    // for labelled ones.
    if (!entry) continue;
    ++turkish;
    EXPECT_TRUE(v::provider_label_for_issuer(entry->first));
  }
  // This subject was made up for the test. It got labels above through file names, but the lookup
  // by issuer name must not know it.
  EXPECT_FALSE(v::provider_label_for_issuer(subject));
  // The international and own roots never name a provider.
  for (const auto& der : concat({v::embedded_intl_roots_1(), v::embedded_own_pki()})) {
    auto c = x509::parse_certificate(der);
    EXPECT_FALSE(v::provider_label_for_issuer(x509::name_der(X509_get_subject_name(c->get()))));
  }
  (void)turkish;
}

TEST(AnchorSource, EmbeddedWinsOverUserAdded) {
  auto root_a = dravik_test::make_root("A", dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1));
  auto root_b = dravik_test::make_root("B", dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1));
  // The three stray bytes don't parse as a certificate. They still get a fingerprint but no
  // identity, hence 2 against 1, so the same index in the two lists need not mean the same
  // certificate.
  const auto embedded = v::anchor_index_build({root_a.der, Bytes{1, 2, 3}});
  EXPECT_EQ(embedded.fingerprints.size(), 2u);
  EXPECT_EQ(embedded.identities.size(), 1u);
  EXPECT_EQ(embedded.fingerprints[0], dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(root_a.der)));

  auto ref_a = v::anchor_ref_of_der(root_a.der);
  // SHA-256 gives 32 bytes, written as 64 hex digits.
  EXPECT_EQ(ref_a.sha256.size(), 64u);
  EXPECT_TRUE(ref_a.identity);
  EXPECT_FALSE(ref_a.source);

  const auto user_both = v::anchor_index_build({root_a.der, root_b.der});
  // Root A is in both lists, and the embedded one decides. The call both returns the source and
  // stores it in the reference.
  EXPECT_EQ(v::set_anchor_source(ref_a, user_both, embedded), v::AnchorSource::Bundled);
  EXPECT_EQ(ref_a.source, v::AnchorSource::Bundled);
  auto ref_b = v::anchor_ref_of_der(root_b.der);
  EXPECT_EQ(v::set_anchor_source(ref_b, user_both, embedded), v::AnchorSource::UserAdded);
  EXPECT_EQ(ref_b.source, v::AnchorSource::UserAdded);
  auto ref_b2 = v::anchor_ref_of_der(root_b.der);
  // Root B is in neither list here, and the answer is still Bundled. UserAdded therefore needs a
  // match in the user's list and none in the embedded one.
  EXPECT_EQ(v::set_anchor_source(ref_b2, v::AnchorIndex{}, embedded), v::AnchorSource::Bundled);

  // Matched by identity alone: a re-issued copy of a user root in the list still counts.
  const Bytes b_copy = reissue(root_b.der);
  // The list holds just the re-issued copy, whose fingerprint differs from root B's, so the match
  // must come from the identity.
  EXPECT_TRUE(v::cert_id_in_list(v::anchor_index_build({b_copy}), ref_b));
  auto unparsed = v::anchor_ref_of_der(Bytes{9, 9});
  EXPECT_FALSE(unparsed.identity);
  // A reference without an identity must not match through that absence. With no equal fingerprint
  // either, it is not in the list.
  EXPECT_FALSE(v::cert_id_in_list(user_both, unparsed));
  // Bytes that don't parse can still be found, since their fingerprint is in the index.
  EXPECT_TRUE(v::cert_id_in_list(embedded, v::anchor_ref_of_der(Bytes{1, 2, 3})));
}

}  // namespace

// Each call hands out a list of its own: a caller that edits its copy (adding
// approved roots, say) must not change what the next caller sees.
TEST(EmbeddedAnchorSet, TwoCallsGiveEqualButSeparateLists) {
  auto first = v::embedded_anchor_set();
  const auto second = v::embedded_anchor_set();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  // Changes one element and then the list's length, so the last check would notice shared
  // certificate bytes as well as a shared list.
  first.front().clear();
  first.pop_back();
  EXPECT_EQ(v::embedded_anchor_set(), second);
}
