// Every refusal text of the reference and signature-value checks, on crafted variants.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "util/base64.h"
#include "verify/c14n/canonical_sink.h"
#include "verify/tree/tree_parse.h"
#include "verify/xmldsig/objects.h"
#include "verify/xmldsig/references.h"
#include "verify/xmldsig/shape.h"
#include "verify/xmldsig/signature_check.h"

namespace dravik_qes_core::verify::xmldsig {
namespace {

using dravik_test::Bytes;

// The prefix is bound once on the root element, so the fragments built below can use ds: without
// declaring it themselves. A fragment placed under a root that lacks this declaration does not
// parse.
const std::string kDs = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";
const std::string kXades = "xmlns:xa=\"http://uri.etsi.org/01903/v1.3.2#\"";
const std::string kSpType = "http://uri.etsi.org/01903#SignedProperties";
// AAAA decodes to three zero bytes while a SHA-256 digest has 32, so this value can't match any
// data. A reference carrying it that passes every other check ends as a digest mismatch, which is
// how the tables below show that a variant was not refused.
const std::string kSha256 =
    "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
    "<ds:DigestValue>AAAA</ds:DigestValue>";

// The URI and the inner markup are pasted in without escaping, so callers can nest elements inside
// a Transform, and must pass text that is already valid XML.
std::string transform(const std::string& uri, const std::string& inner = "") {
  return "<ds:Transform Algorithm=\"" + uri + "\">" + inner + "</ds:Transform>";
}

// An empty type leaves the Type attribute out, and empty transforms leave out the whole Transforms
// element instead of writing an empty one. This is how a case gets the default canonicalization.
// The URI is written as given, so a same-document target needs its own "#".
std::string reference(const std::string& uri, const std::string& transforms, const std::string& type = "") {
  return "<ds:Reference URI=\"" + uri + "\"" + (type.empty() ? "" : " Type=\"" + type + "\"") + ">" +
         (transforms.empty() ? "" : "<ds:Transforms>" + transforms + "</ds:Transforms>") + kSha256 + "</ds:Reference>";
}

// The element declares the xa prefix itself, so it can be placed inside or outside the signature.
// The target is written as given, "#" included; sp_id has to differ when one document holds
// several of these, because ids are looked up across the whole tree.
std::string qualifying(const std::string& target, const std::string& sp_id = "sp") {
  return "<xa:QualifyingProperties " + kXades + " Target=\"" + target + "\"><xa:SignedProperties Id=\"" + sp_id +
         "\"/></xa:QualifyingProperties>";
}

// A document with one signature "sig" whose SignedInfo holds `ref`, followed by `objects`, and `extra` after it.
std::string document(const std::string& ref, const std::string& objects, const std::string& extra = "",
                     const std::string& root_attrs = "") {
  // root_attrs follows the namespace declaration with nothing in between, so a non-empty value
  // must begin with its own space, as " xml:lang=..." does. The signature comes ahead of extra,
  // which keeps it the first Signature under the root even when extra holds another one.
  return "<doc " + kDs + root_attrs + "><ds:Signature Id=\"sig\"><ds:SignedInfo>" + ref + "</ds:SignedInfo>" + objects +
         "</ds:Signature>" + extra + "</doc>";
}

// Selects the function that refusal_of runs. The two transform entries call the same reader and
// differ in the flag passed to it.
enum class Check { Enveloping, SignedProperties, FullTransforms, RestrictedTransforms, Detached };

// Folds parse errors, the result variants and the transform sets into one string, so that a table
// row can compare any outcome with plain text. The id is the bare target id without "#", or for a
// detached reference the URI itself.
std::string refusal_of(const std::string& xml, Check check, const std::string& id) {
  const auto t = tree::xml_tree_parse(std::string_view(xml), 100000, std::numeric_limits<std::uint64_t>::max());
  // A document that does not parse shows up as a readable difference in the comparison, and the
  // tree is not dereferenced.
  if (!t) return "parse: " + t.error();
  // The looked-up pointers are dereferenced unchecked here and on the next line, so every row must
  // supply a Signature directly under the root, with a SignedInfo that holds a Reference.
  const XmlElement& sig = *tree::xml_child(t->root->children, "Signature");
  const XmlElement& ref = *tree::xml_child(tree::xml_child(sig.children, "SignedInfo")->children, "Reference");
  ReferenceCheck r;
  switch (check) {
    case Check::Enveloping:
      r = check_enveloping_object_reference(*t, sig, ref, id);
      break;
    case Check::SignedProperties:
      r = check_signed_properties_reference(*t, sig, ref, id);
      break;
    case Check::FullTransforms:
    case Check::RestrictedTransforms: {
      // Reading transforms yields a set or a refusal, not a ReferenceCheck, so this branch returns
      // its text directly and does not fall through to the conversion after the switch. The flag
      // is true for the full list and false for the restricted one.
      const auto set = read_reference_transforms(ref, check == Check::FullTransforms);
      if (const auto* u = std::get_if<RefUnsupported>(&set)) return u->text;
      return "accepted";
    }
    case Check::Detached: {
      // A new cache for each call keeps one row's digest from answering for another row that uses
      // the same URI.
      DetachedDigestCache cache;
      // None of the detached rows expects a matched or mismatched digest, so their results do not
      // depend on these bytes.
      const Bytes content = {1, 2, 3};
      r = check_detached_reference(ref, id, content, cache);
      break;
    }
  }
  // The refusal text is returned bare, while a malformed reference gets a prefix so that the two
  // kinds can't be confused in the expected strings.
  if (const auto* u = std::get_if<RefUnsupported>(&r)) return u->text;
  if (const auto* m = std::get_if<RefMalformed>(&r)) return "malformed: " + m->text;
  // After the two text-carrying results are ruled out, anything that isn't a match is reported as
  // a mismatch.
  return std::holds_alternative<RefMatched>(r) ? "matched" : "mismatch";
}

// Each row alters one feature of an otherwise ordinary document and pins the exact text, so
// rewording a message in the checks means changing the table too.
TEST(XmldsigRefusals, ReferenceTexts) {
  const std::string exc(kExcC14n);
  const std::string content_object = "<ds:Object Id=\"obj\">veri</ds:Object>";
  const std::string sp_object = "<ds:Object>" + qualifying("#sig") + "</ds:Object>";
  // One complete QualifyingProperties plus four bare ones gives five, the first count over the
  // limit. The bare ones have neither Target nor SignedProperties, so the id "sp" still resolves
  // to a single element.
  std::string five_qp = "<ds:Object>" + qualifying("#sig");
  for (int i = 0; i < 4; ++i) five_qp += "<xa:QualifyingProperties " + kXades + "/>";
  five_qp += "</ds:Object>";
  // One plus three gives four, the largest accepted count. Together with the five above it fixes
  // the limit from both sides.
  std::string four_qp = "<ds:Object>" + qualifying("#sig");
  for (int i = 0; i < 3; ++i) four_qp += "<xa:QualifyingProperties " + kXades + "/>";
  four_qp += "</ds:Object>";
  struct Case {
    std::string name;
    std::string xml;
    Check check;
    std::string id;
    std::string expected;
  };
  // Where two refusals could apply, the row fixes which one wins: the restricted read names
  // kC14n11, not the second canonicalization after it. Rows expecting "mismatch" mark the accepted
  // side of a rule: four QualifyingProperties, a Target of "##sig", and xml:lang on the root with
  // an exclusive transform. The same xml:lang without Transforms falls under inclusive
  // canonicalization, which would carry the attribute down from the root, and is refused. The
  // duplicate row counts Id="obj" and ID="obj" as 2 matches.
  const std::vector<Case> cases = {
      {"SHA-1 DigestMethod",
       document("<ds:Reference URI=\"data.bin\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
                "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>",
                ""),
       Check::Detached, "data.bin", "DigestMethod: http://www.w3.org/2000/09/xmldsig#sha1"},
      {"two canonicalizations", document(reference("#obj", transform(exc) + transform(std::string(kC14n10))), ""),
       Check::FullTransforms, "", "birden çok c14n dönüşümü"},
      {"refused URI before a second one",
       document(reference("#sp", transform(std::string(kC14n11)) + transform(exc), kSpType), ""),
       Check::RestrictedTransforms, "", "Transform: " + std::string(kC14n11)},
      {"XPath transform", document(reference("", transform("http://www.w3.org/TR/1999/REC-xpath-19991116")), ""),
       Check::FullTransforms, "", "Transform: http://www.w3.org/TR/1999/REC-xpath-19991116"},
      {"InclusiveNamespaces",
       document(reference("#obj", transform(exc, "<ec:InclusiveNamespaces xmlns:ec=\"" + exc + "\" PrefixList=\"\"/>")),
                content_object),
       Check::Enveloping, "obj", "exc-c14n InclusiveNamespaces"},
      {"an id on two elements", document(reference("#obj", transform(exc)), content_object, "<other ID=\"obj\"/>"),
       Check::Enveloping, "obj", "#obj tek bir elemana çözülmüyor (2 eşleşme); XSW koruması gereği doğrulanmadı"},
      {"another signature's Object",
       document(reference("#obj2", transform(exc)), content_object,
                "<ds:Signature Id=\"other\"><ds:Object Id=\"obj2\">x</ds:Object></ds:Signature>"),
       Check::Enveloping, "obj2", "#id hedefi bu imzanın kendi ds:Object'i değil"},
      {"Object with only QualifyingProperties",
       document(reference("#q", transform(exc)), "<ds:Object Id=\"q\">\n " + qualifying("#sig") + "\n</ds:Object>"),
       Check::Enveloping, "q", "enveloping Object içerik taşımıyor (yalnız QualifyingProperties)"},
      {"enveloping reference without Transforms", document(reference("#obj", ""), content_object), Check::Enveloping,
       "obj", "enveloping Object referansı explicit exc-c14n içermiyor"},
      {"enveloping reference with an inclusive transform",
       document(reference("#obj", transform(std::string(kC14n10))), content_object), Check::Enveloping, "obj",
       "Transform: " + std::string(kC14n10)},
      {"five QualifyingProperties", document(reference("#sp", "", kSpType), five_qp), Check::SignedProperties, "sp",
       "QualifyingProperties sayısı desteklenen sınırı aşıyor"},
      {"four QualifyingProperties pass", document(reference("#sp", "", kSpType), four_qp), Check::SignedProperties,
       "sp", "mismatch"},
      {"Target naming another signature",
       document(reference("#sp", "", kSpType), "<ds:Object>" + qualifying("#other") + "</ds:Object>"),
       Check::SignedProperties, "sp", "QualifyingProperties/@Target bu imzanın Id'sine işaret etmiyor"},
      {"Target with two hashes",
       document(reference("#sp", "", kSpType), "<ds:Object>" + qualifying("##sig") + "</ds:Object>"),
       Check::SignedProperties, "sp", "mismatch"},
      {"xml:* above an inclusive target", document(reference("#sp", "", kSpType), sp_object, "", " xml:lang=\"tr\""),
       Check::SignedProperties, "sp", "inclusive C14N: üst öğelerden xml:* öznitelik devralımı desteklenmiyor"},
      {"xml:* above an exclusive target",
       document(reference("#sp", transform(exc), kSpType), sp_object, "", " xml:lang=\"tr\""), Check::SignedProperties,
       "sp", "mismatch"},
      {"SignedProperties outside the signature",
       document(reference("#sp", "", kSpType), "", "<ds:Object>" + qualifying("#sig") + "</ds:Object>"),
       Check::SignedProperties, "sp", "SignedProperties bu imzanın kendi ds:Object'i içinde değil (XSW koruması)"},
      {"wrong Type", document(reference("#sp", "", "http://www.w3.org/2000/09/xmldsig#Object"), sp_object),
       Check::SignedProperties, "sp",
       "#id referans Type'ı XAdES SignedProperties değil (http://www.w3.org/2000/09/xmldsig#Object)"},
      {"detached with a transform", document(reference("data.bin", transform(exc)), ""), Check::Detached, "data.bin",
       "detached referans dönüşümü bu sürümde desteklenmiyor"},
      {"no DigestValue",
       document(
           "<ds:Reference URI=\"data.bin\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
           "</ds:Reference>",
           ""),
       Check::Detached, "data.bin", "malformed: DigestValue yok"},
  };
  // EXPECT and not ASSERT, so one changed text does not hide the rows after it; the name tells
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(refusal_of(c.xml, c.check, c.id), c.expected) << c.name;
}

// Two references with the same URI and algorithm share one cache entry, and swapping the content
// between calls reveals whether the digest was computed again.
TEST(XmldsigRefusals, DetachedDigestsAreCachedPerUriAndAlgorithm) {
  const Bytes content = {'v', 'e', 'r', 'i'};
  // The base64 of a 32-byte digest has 44 characters, so the cut at 16 below leaves pieces of 16
  // and 28, with white space around and between them.
  const std::string good = util::base64_encode(c14n::digest_of(c14n::DigestKind::Sha256, content));
  // The DigestValue split over lines with spaces and a TAB still matches.
  const std::string split = "\n " + good.substr(0, 16) + "\t" + good.substr(16) + "\n";
  // Both references name "d" with SHA-256 and so lead to the same cache entry. They differ in
  // DigestValue alone: the first holds the right digest in split form, the second a value that
  // can't match.
  const std::string xml = document(
      "<ds:Reference URI=\"d\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
      "<ds:DigestValue>" +
          split +
          "</ds:DigestValue></ds:Reference>"
          "<ds:Reference URI=\"d\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
          "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>",
      "");
  const auto t = tree::xml_tree_parse(std::string_view(xml), 1000, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(t.has_value());
  const XmlElement& si = *tree::xml_child(tree::xml_child(t->root->children, "Signature")->children, "SignedInfo");
  // The pointers lead into the parsed tree and are usable while t lives. They come in document
  // order, so refs[0] is the reference with the good digest and refs[1] the one with AAAA.
  const auto refs = tree::xml_descendants(si, "Reference");
  DetachedDigestCache cache;
  EXPECT_TRUE(std::holds_alternative<RefMatched>(check_detached_reference(*refs[0], "d", content, cache)));
  // The first check must have filled exactly one entry, otherwise the calls below would not be
  // exercising the cache.
  ASSERT_EQ(cache.size(), 1u);
  // The second reference compares against the cached text: the content passed is not hashed again.
  const Bytes other = {'x'};
  // AAAA fails against either content, so this line shows that a cached digest is still compared
  // with each reference's own value, not that hashing was skipped.
  EXPECT_TRUE(std::holds_alternative<RefDigestMismatch>(check_detached_reference(*refs[1], "d", other, cache)));
  // This is the line that proves the reuse: the good digest belongs to "veri", and hashing the "x"
  // passed here would give a mismatch.
  EXPECT_TRUE(std::holds_alternative<RefMatched>(check_detached_reference(*refs[0], "d", other, cache)));
  EXPECT_EQ(cache.size(), 1u);
}

// An RSA public key with an 8192-bit modulus (no private half is needed to refuse it).
dravik_test::Key big_rsa_public_key() {
  // 1024 bytes make 8192 bits. The first byte, 0xF1, has its top bit set, so the number really is
  // 8192 bits long, and the last byte, 0x01, makes it odd as an RSA modulus must be. Its factors
  // are unknown, so nothing can be signed with it.
  std::vector<unsigned char> n(1024, 0xC5);
  n[0] = 0xF1;
  n[1023] = 0x01;
  // BN_bin2bn reads big-endian, which makes n[0] the most significant byte.
  BIGNUM* bn_n = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* bn_e = BN_new();
  BN_set_word(bn_e, 65537);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e);
  // The builder keeps references to the pushed numbers until this call turns them into the
  // parameter array, so bn_n and bn_e may not be freed earlier.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  // The EVP_PKEY_PUBLIC_KEY selection lets the key be built from modulus and exponent alone. The
  // context must first be put in this mode by EVP_PKEY_fromdata_init.
  EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn_n);
  BN_free(bn_e);
  // Ownership passes to the returned Key, whose deleter frees the EVP_PKEY.
  return dravik_test::Key(key, EVP_PKEY_free);
}

// Hashes the message with SHA-256 and signs it in one step. For an EC key OpenSSL returns a DER
// sequence of r and s, which is the encoding the ECDSA check has to refuse.
Bytes sign_der(const dravik_test::Key& key, const std::string& message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get());
  std::size_t len = 0;
  // With a null output buffer this call signs nothing and reports the largest size the signature
  // can take.
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  Bytes sig(len);
  EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // The DER form shortens with small values of r or s, so the second call may write fewer bytes
  // than were reserved; the unused tail is cut off.
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// A root and the signer certificates it issues for whatever key a case needs.
struct SignerIssuer {
  // The root has an RSA-2048 key and is made once per SignerIssuer, so all leaves of one test
  // share an issuer. Its own certificate also serves as the RSA signer in the signature-value
  // test.
  dravik_test::Issued ca = dravik_test::make_root("Kök", dravik_test::utc(2025, 1, 1), dravik_test::utc(2035, 1, 1),
                                                  dravik_test::make_rsa_key(2048));
  // Just the public half of the key goes into the certificate, since the root does the signing.
  // That is why the 8192-bit key, which has no private half, can be given a certificate too.
  std::unique_ptr<X509, decltype(&X509_free)> leaf(const dravik_test::Key& key) const {
    return dravik_test::parse(dravik_test::issue(ca,
                                                 {.subject = {{"CN", "İmzacı"}},
                                                  .not_before = dravik_test::utc(2025, 1, 1),
                                                  .not_after = dravik_test::utc(2030, 1, 1)},
                                                 key)
                                  .der);
  }
};

// Each row fails for a reason found in the method, the key or the encoding, and must come back as
// unsupported with its text, not as an invalid signature.
TEST(XmldsigRefusals, SignatureValueTexts) {
  const std::string more = "http://www.w3.org/2001/04/xmldsig-more#";
  const SignerIssuer issuer;
  const auto p256_key = dravik_test::make_ec_key("P-256");
  const auto p256 = issuer.leaf(p256_key);
  const auto p521 = issuer.leaf(dravik_test::make_ec_key("P-521"));
  const auto rsa8192 = issuer.leaf(big_rsa_public_key());
  const auto rsa = dravik_test::parse(issuer.ca.der);
  const std::string signed_info = "<SignedInfo></SignedInfo>";
  // A genuine signature by the P-256 key over the same text, so the encoding is what the refusal
  // is about, not a wrong value.
  const Bytes der_value = sign_der(p256_key, signed_info);
  // 0x30 is the ASN.1 SEQUENCE tag, which confirms that the value is DER before the table relies
  // on it.
  ASSERT_EQ(der_value[0], 0x30);
  struct Case {
    std::string name;
    std::string method;
    // A borrowed pointer: the certificate owners declared above must outlive the table.
    const X509* cert;
    Bytes value;
    std::string expected;
  };
  // The made-up values have the length their key calls for, so length is not what gets them
  // refused: 256 bytes for RSA-2048, 132 (2 x 66) for P-521, 64 (2 x 32) for P-256 and 1024 for
  // the 8192-bit key. The RSA certificate under an ECDSA method gets the same text as an
  // unsupported curve.
  const std::vector<Case> cases = {
      {"rsa-sha1", "http://www.w3.org/2000/09/xmldsig#rsa-sha1", rsa.get(), Bytes(256, 1),
       "SignatureMethod: http://www.w3.org/2000/09/xmldsig#rsa-sha1"},
      {"P-521 key", more + "ecdsa-sha256", p521.get(), Bytes(132, 1), "desteklenmeyen EC eğrisi (yalnız P-256/P-384)"},
      {"RSA key under ECDSA", more + "ecdsa-sha256", rsa.get(), Bytes(64, 1),
       "desteklenmeyen EC eğrisi (yalnız P-256/P-384)"},
      {"DER-encoded ECDSA value", more + "ecdsa-sha256", p256.get(), der_value,
       "ECDSA imza kodlaması P1363 (r‖s) değil"},
      {"r of zero", more + "ecdsa-sha256", p256.get(),
       [] {
         // The first 32 bytes are r. ECDSA needs r to be at least 1, so all zeros is outside the
         // range even though the length is right and s is acceptable.
         Bytes v(64, 1);
         std::fill(v.begin(), v.begin() + 32, 0);
         return v;
       }(),
       "ECDSA imza kodlaması P1363 (r‖s) değil"},
      {"s not below the order", more + "ecdsa-sha256", p256.get(),
       [] {
         // The last 32 bytes are s. All 0xFF is larger than the order of P-256, and s must stay
         // below that order.
         Bytes v(64, 1);
         std::fill(v.begin() + 32, v.end(), 0xFF);
         return v;
       }(),
       "ECDSA imza kodlaması P1363 (r‖s) değil"},
      {"8192-bit RSA key", more + "rsa-sha256", rsa8192.get(), Bytes(1024, 1), "imzacı anahtarı RSA değil"},
      {"rsa-sha256 with an EC key", more + "rsa-sha256", p256.get(), Bytes(64, 1), "imzacı anahtarı RSA değil"},
  };
  for (const auto& c : cases) {
    const SignerCandidate candidates[] = {{c.cert, false}};
    const auto result =
        check_signature_value(c.method, signed_info, c.value, std::span<const SignerCandidate>(candidates));
    // A fatal assertion, because std::get on the next line throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<SigUnsupported>(result)) << c.name;
    EXPECT_EQ(std::get<SigUnsupported>(result).text, c.expected) << c.name;
  }
  // A refusal is remembered while later candidates are tried; a rejected value alone is Invalid.
  const SignerCandidate mixed[] = {{p256.get(), false}, {rsa.get(), false}};
  // The RSA candidate can use this method but rejects the filler value, and the EC candidate
  // before it can't use the method at all. The result is the EC candidate's refusal, not Invalid.
  const auto first_text = check_signature_value(more + "rsa-sha256", signed_info, Bytes(256, 1), mixed);
  ASSERT_TRUE(std::holds_alternative<SigUnsupported>(first_text));
  EXPECT_EQ(std::get<SigUnsupported>(first_text).text, "imzacı anahtarı RSA değil");
  const SignerCandidate only_rsa[] = {{rsa.get(), false}};
  EXPECT_TRUE(std::holds_alternative<SigInvalid>(
      check_signature_value(more + "rsa-sha256", signed_info, Bytes(256, 1), only_rsa)));
  // With no candidates there is no refusal to report either, so the outcome is Invalid.
  EXPECT_TRUE(
      std::holds_alternative<SigInvalid>(check_signature_value(more + "rsa-sha256", signed_info, Bytes(256, 1), {})));
}

// A fresh EC key on `curve` whose SubjectPublicKeyInfo spells the curve out as explicit parameters, as
// `openssl req -newkey ec -pkeyopt ec_param_enc:explicit` makes it.
dravik_test::Key explicit_ec_key(const char* curve) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  // OSSL_PARAM takes non-const pointers, hence the casts; the strings are inputs here. A size of 0
  // makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve), 0),
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_EC_ENCODING, const_cast<char*>("explicit"), 0),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  // The settings belong to the key generation operation, so they go in after EVP_PKEY_keygen_init
  // and before EVP_PKEY_generate. Without the encoding setting the key would name its curve, and
  // the test would lose its subject.
  EVP_PKEY_CTX_set_params(ctx, params);
  EVP_PKEY_generate(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return dravik_test::Key(key, EVP_PKEY_free);
}

// The ECDSA value of `digest` as IEEE P1363 r‖s with halves of `half` bytes.
Bytes sign_p1363(const dravik_test::Key& key, const Bytes& digest, std::size_t half) {
  // EVP_PKEY_sign takes data that is already hashed, so the digest goes in as it is. The result is
  // DER, which is then taken apart and written again as two fixed-width halves.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  EVP_PKEY_sign_init(ctx);
  std::size_t len = 0;
  EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size());
  Bytes der(len);
  EVP_PKEY_sign(ctx, der.data(), &len, digest.data(), digest.size());
  EVP_PKEY_CTX_free(ctx);
  // d2i_ECDSA_SIG moves the pointer it is given, so it gets a separate one and der stays as it
  // was.
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len));
  Bytes out(2 * half);
  // BN_bn2binpad fills with leading zeros up to half. An r that needs 31 bytes on P-256 still
  // occupies bytes 0 to 31, and s starts at byte 32; without the padding both would shift. The
  // numbers belong to sig, so they are copied out before it is freed.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), static_cast<int>(half));
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + half, static_cast<int>(half));
  ECDSA_SIG_free(sig);
  return out;
}

// A correct signature is refused when the signer's key spells out its curve, and accepted from the
// same key under a curve name, so the encoding of the key alone decides.
TEST(XmldsigRefusals, EcKeysWithExplicitCurveParametersAreRefused) {
  const std::string more = "http://www.w3.org/2001/04/xmldsig-more#";
  const SignerIssuer issuer;
  const std::string signed_info = "<SignedInfo>açık eğri</SignedInfo>";
  // The hash must cover exactly the bytes handed to check_signature_value, including the
  // multi-byte UTF-8 letters, or the accepted half of the test could not verify.
  const Bytes digest = c14n::digest_of(
      c14n::DigestKind::Sha256, {reinterpret_cast<const std::uint8_t*>(signed_info.data()), signed_info.size()});
  struct Case {
    const char* curve;
    std::size_t half;
  };
  // half is the width of r and of s: 32 bytes for P-256 give a 64-byte value, 48 for P-384 give
  // 96. Both curves sign the same SHA-256 digest.
  for (const Case& c : {Case{"P-256", 32}, Case{"P-384", 48}}) {
    const auto key = explicit_ec_key(c.curve);
    ASSERT_TRUE(key) << c.curve;
    const auto cert = issuer.leaf(key);
    // The certificate's key really carries explicit parameters, though OpenSSL names its group.
    char encoding[32] = {};
    // Read from the certificate and not from the generated key, because the check sees the key
    // after it has been encoded and parsed again.
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(X509_get0_pubkey(cert.get()), OSSL_PKEY_PARAM_EC_ENCODING, encoding,
                                             sizeof encoding, nullptr),
              1);
    EXPECT_STREQ(encoding, "explicit") << c.curve;
    const Bytes value = sign_p1363(key, digest, c.half);
    const SignerCandidate explicit_only[] = {{cert.get(), true}};
    const auto refused = check_signature_value(more + "ecdsa-sha256", signed_info, value, explicit_only);
    ASSERT_TRUE(std::holds_alternative<SigUnsupported>(refused)) << c.curve;
    EXPECT_EQ(std::get<SigUnsupported>(refused).text, "desteklenmeyen EC eğrisi (yalnız P-256/P-384)") << c.curve;

    // The same key under its named curve verifies the same value.
    EVP_PKEY* named = EVP_PKEY_dup(key.get());
    // The change is made on a duplicate, so the first key keeps its explicit form. The key pair is
    // the same, which lets the signature made earlier verify under the new certificate.
    ASSERT_EQ(EVP_PKEY_set_utf8_string_param(named, OSSL_PKEY_PARAM_EC_ENCODING, "named_curve"), 1);
    const dravik_test::Key named_key(named, EVP_PKEY_free);
    const auto named_cert = issuer.leaf(named_key);
    // The explicit certificate stands first, so success requires the check to go on past a refused
    // candidate.
    const SignerCandidate both[] = {{cert.get(), true}, {named_cert.get(), false}};
    const auto verified = check_signature_value(more + "ecdsa-sha256", signed_info, value, both);
    ASSERT_TRUE(std::holds_alternative<SigVerified>(verified)) << c.curve;
    // The index is the position in the candidate array, here the named-curve certificate, so a
    // caller can tell which signer verified.
    EXPECT_EQ(std::get<SigVerified>(verified).index, 1u) << c.curve;
  }
}

TEST(XmldsigObjects, ContentObjectsAsicMembershipAndDigestNames) {
  // Four Objects cover the kinds of content: nothing at all, QualifyingProperties with white
  // space, QualifyingProperties beside an element, and QualifyingProperties beside text. The
  // SignedProperties ids differ so that the document holds no id twice.
  const std::string xml = "<as:XAdESSignatures xmlns:as=\"http://uri.etsi.org/02918/v1.2.1#\" " + kDs +
                          ">\n"
                          "<ds:Signature Id=\"s1\"><ds:Object Id=\"empty\"/><ds:Object Id=\"only\"> " +
                          qualifying("#s1") +
                          " </ds:Object>"
                          "<ds:Object Id=\"two\">" +
                          qualifying("#s1", "sp2") + "<x/></ds:Object><ds:Object Id=\"text\">t" +
                          qualifying("#s1", "sp3") + "</ds:Object></ds:Signature>\n</as:XAdESSignatures>";
  const auto t = tree::xml_tree_parse(std::string_view(xml), 1000, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(t.has_value()) << t.error();
  const XmlElement& sig = *tree::xml_child(t->root->children, "Signature");
  // front() needs at least one match, so the lambda may be called only with ids that occur in the
  // document above.
  auto object = [&](const char* id) { return elements_with_id(*t, id).front(); };
  // An Object without any children counts as carrying content. Of the four, the one refused is the
  // Object holding QualifyingProperties and nothing more than white space around it.
  EXPECT_TRUE(object_carries_content(*t, *object("empty")));
  EXPECT_FALSE(object_carries_content(*t, *object("only")));
  EXPECT_TRUE(object_carries_content(*t, *object("two")));
  EXPECT_TRUE(object_carries_content(*t, *object("text")));
  // The line breaks around the Signature do not disturb membership; the two documents that follow
  // show that other text or a foreign element beside it does.
  EXPECT_TRUE(is_asic_signatures_member(*t->root, sig));
  const std::string with_text = "<as:XAdESSignatures xmlns:as=\"http://uri.etsi.org/02918/v1.2.1#\" " + kDs +
                                ">x<ds:Signature/></as:XAdESSignatures>";
  const auto t2 = tree::xml_tree_parse(std::string_view(with_text), 1000, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(t2.has_value());
  EXPECT_FALSE(is_asic_signatures_member(*t2->root, *tree::xml_child(t2->root->children, "Signature")));
  // The added element has no namespace and comes after the Signature, so the check has to look at
  // all children of the root, not just those ahead of the signature.
  const std::string foreign = "<as:XAdESSignatures xmlns:as=\"http://uri.etsi.org/02918/v1.2.1#\" " + kDs +
                              "><ds:Signature/><other/></as:XAdESSignatures>";
  const auto t3 = tree::xml_tree_parse(std::string_view(foreign), 1000, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(t3.has_value());
  EXPECT_FALSE(is_asic_signatures_member(*t3->root, *tree::xml_child(t3->root->children, "Signature")));

  // The part after "#" is matched without regard to case, and as the urn:x line shows, the part
  // before it does not have to be a known namespace. An unlisted digest such as sha224 gives no
  // name.
  EXPECT_EQ(digest_name_of_uri("http://www.w3.org/2001/04/xmlenc#SHA256"), "SHA-256");
  EXPECT_EQ(digest_name_of_uri("urn:x#Sha1"), "SHA-1");
  EXPECT_EQ(digest_name_of_uri("http://www.w3.org/2001/04/xmldsig-more#sha224"), std::nullopt);
}

TEST(XmldsigTransforms, SetsAndRenderability) {
  const std::string exc(kExcC14n);
  const std::string env(kEnvelopedSignature);
  // Meant for transform lists that are accepted: std::get throws if the reader refuses the list,
  // which fails the test.
  auto set_of = [](const std::string& transforms) {
    const std::string xml = document(reference("", transforms), "");
    auto t = tree::xml_tree_parse(std::string_view(xml), 1000, std::numeric_limits<std::uint64_t>::max());
    const XmlElement& ref = *tree::xml_descendants(*t->root, "Reference").front();
    return std::get<TransformSet>(read_reference_transforms(ref, true));
  };
  // With no Transforms the set is inclusive, the XMLDSig default.
  EXPECT_TRUE(set_of("").inclusive);
  EXPECT_FALSE(set_of("").enveloped);
  // The enveloped transform removes the signature but names no canonicalization, so the inclusive
  // default stays in force.
  EXPECT_TRUE(set_of(transform(env)).inclusive);
  EXPECT_TRUE(set_of(transform(env)).enveloped);
  // Read in the order written: [enveloped, exclusive] is exclusive and enveloped; the other order would apply
  // the enveloped transform to octets read again as a document, which is refused rather than read as this one.
  EXPECT_FALSE(set_of(transform(env) + transform(exc)).inclusive);
  EXPECT_TRUE(set_of(transform(env) + transform(exc)).enveloped);
  // Takes the complete Transforms markup, wrapper included, so that a row can put unknown or
  // foreign elements where reference() could not.
  auto refused_by = [](const std::string& transforms) -> std::string {
    const std::string xml = document(reference("", ""), "");
    std::string with = xml;
    // A replacement of length 0 is an insertion. It lands just before DigestMethod, the place
    // where reference() itself would write the Transforms element.
    with.replace(with.find("<ds:DigestMethod"), 0, transforms);
    auto t = tree::xml_tree_parse(std::string_view(with), 1000, std::numeric_limits<std::uint64_t>::max());
    if (!t) return "parse: " + t.error();
    const XmlElement& ref = *tree::xml_descendants(*t->root, "Reference").front();
    const auto read = read_reference_transforms(ref, true);
    const auto* refused = std::get_if<RefUnsupported>(&read);
    return refused ? refused->text : "read";
  };
  const std::string foreign = "xmlns:f=\"urn:foreign\"";
  // Unknown elements are named with the prefix they were written with. In the last row both
  // attributes have the local name Algorithm and the foreign one comes first with an acceptable
  // URI; the text must name urn:unknown, which shows that the attribute without a namespace is the
  // one read.
  const struct {
    const char* name;
    std::string transforms;
    std::string text;
  } refusals[] = {
      {"enveloped after a canonicalization", "<ds:Transforms>" + transform(exc) + transform(env) + "</ds:Transforms>",
       "c14n dönüşümünden sonra gelen dönüşüm desteklenmiyor"},
      {"a Transform in another namespace",
       "<ds:Transforms><f:Transform " + foreign + " Algorithm=\"" + env + "\"/>" + transform(exc) + "</ds:Transforms>",
       "Transforms içinde tanınmayan öğe: f:Transform"},
      {"an unknown child of Transforms", "<ds:Transforms>" + transform(env) + "<ds:Other/></ds:Transforms>",
       "Transforms içinde tanınmayan öğe: ds:Other"},
      {"an element inside the enveloped transform", "<ds:Transforms>" + transform(env, "<ds:XPath>x</ds:XPath>") +
       "</ds:Transforms>", "Transform içinde tanınmayan öğe: ds:XPath"},
      {"an Algorithm of another namespace read first",
       "<ds:Transforms><ds:Transform " + foreign + " f:Algorithm=\"" + exc + "\" Algorithm=\"urn:unknown\"/></ds:Transforms>",
       "Transform: urn:unknown"},
  };
  for (const auto& r : refusals) EXPECT_EQ(refused_by(r.transforms), r.text) << r.name;
  // [exclusive, enveloped] renders an empty URI in the default form and makes a "#" reference impossible.
  const std::string xml = "<doc " + kDs + "><ds:Signature><ds:SignedInfo>" +
                          reference("#sp", transform(exc) + transform(env), kSpType) + "</ds:SignedInfo><ds:Object>" +
                          qualifying("#x") + "</ds:Object></ds:Signature></doc>";
  auto t = tree::xml_tree_parse(std::string_view(xml), 1000, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(t.has_value());
  // Just the return value is tested; what the sink may have received is not looked at.
  c14n::StringSink sink;
  EXPECT_FALSE(digest_reference_data(*t, *tree::xml_child(t->root->children, "Signature"), true, reference_any, sink));
}

}  // namespace
}  // namespace dravik_qes_core::verify::xmldsig

namespace dravik_qes_core::verify::xmldsig {
namespace {

// SignedInfo read by namespace and local name in XMLDSig's order: a foreign or misplaced element is refused
// with its name, while a missing one is left to the reader that needs it.
TEST(XmldsigShape, SignedInfoChildrenByNamespaceAndOrder) {
  const std::string c14n = "<ds:CanonicalizationMethod Algorithm=\"" + std::string(kExcC14n) + "\"/>";
  const std::string method = "<ds:SignatureMethod Algorithm=\"urn:m\"/>";
  // A Reference in its smallest accepted shape: an empty URI, no Transforms, then DigestMethod and
  // DigestValue.
  const std::string ref = reference("", "");
  const std::string foreign = " xmlns:f=\"urn:foreign\"";
  // The rows show two sides of the order rule: a gap in the sequence is accepted, but an element
  // that comes late or a second time is reported as unknown, even when it is a proper ds: element.
  // After a Reference, for example, SignatureMethod is no longer expected.
  const struct {
    const char* name;
    std::string inner;
    std::string text;  // empty: accepted
  } cases[] = {
      {"the usual shape", c14n + method + ref + ref, ""},
      {"a missing method, left to its reader", c14n + ref, ""},
      {"a foreign DigestMethod before the real one",
       c14n + method + "<ds:Reference URI=\"\"><f:DigestMethod" + foreign + " Algorithm=\"urn:x\"/>" + kSha256 +
           "</ds:Reference>",
       "Reference içinde tanınmayan öğe: f:DigestMethod"},
      {"two DigestValues",
       c14n + method + "<ds:Reference URI=\"\">" + kSha256 + "<ds:DigestValue>BBBB</ds:DigestValue></ds:Reference>",
       "Reference içinde tanınmayan öğe: ds:DigestValue"},
      {"DigestMethod after DigestValue",
       c14n + method + "<ds:Reference URI=\"\"><ds:DigestValue>AAAA</ds:DigestValue><ds:DigestMethod Algorithm=\"urn:x\"/></ds:Reference>",
       "Reference içinde tanınmayan öğe: ds:DigestMethod"},
      {"a Reference in another namespace", c14n + method + "<f:Reference" + foreign + "/>" + ref,
       "SignedInfo içinde tanınmayan öğe: f:Reference"},
      {"the method after a Reference", c14n + ref + method, "SignedInfo içinde tanınmayan öğe: ds:SignatureMethod"},
      // Children of an algorithm element are its reader's: an unknown algorithm is refused by its URI first.
      {"an element inside the canonicalization", "<ds:CanonicalizationMethod Algorithm=\"x\"><ds:X/></ds:CanonicalizationMethod>",
       ""},
  };
  for (const auto& c : cases) {
    const std::string xml = "<doc " + kDs + "><ds:Signature><ds:SignedInfo>" + c.inner + "</ds:SignedInfo></ds:Signature></doc>";
    auto t = tree::xml_tree_parse(std::string_view(xml), 1000, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(t.has_value()) << c.name << ": " << t.error();
    const XmlElement& si = *tree::xml_descendants(*t->root, "SignedInfo").front();
    // An accepted shape returns no text, and value_or turns that into the empty string used in the
    // table.
    EXPECT_EQ(signed_info_shape(si).value_or(""), c.text) << c.name;
  }
  // A SignedInfo outside the XMLDSig namespace is none.
  const std::string other = "<doc><Signature><SignedInfo>" + c14n + "</SignedInfo></Signature></doc>";
  // This root does not declare ds:, but the canonicalization element inside uses it, so the parser
  // already turns the document away.
  auto t = tree::xml_tree_parse(std::string_view(other), 1000, std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(t.has_value());  // ds: unbound
  const std::string plain = "<doc><Signature><SignedInfo/></Signature></doc>";
  auto p = tree::xml_tree_parse(std::string_view(plain), 1000, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(p.has_value());
  // The lookup goes by local name and finds the element although it has no namespace, so rejecting
  // it is left to signed_info_shape.
  EXPECT_EQ(signed_info_shape(*tree::xml_descendants(*p->root, "SignedInfo").front()),
            "SignedInfo XML imza ad alanında değil");
}

}  // namespace
}  // namespace dravik_qes_core::verify::xmldsig
