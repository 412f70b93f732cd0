// Verifying UDF packages: the three forms of the signature block, the re-judgement of CAdES results by the
// court-document rules (digest scope, ESS binding, package notes, validity window), the refusals, and the
// dispatch. Signatures come from `openssl cms -sign -cades -binary` and from OpenSSL's CMS functions.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "support/revocation_pki.h"
#include "udf_cms_variants.h"
#include "udf_fixture.h"
#include "util/base64.h"
#include "verify/tsa_token_builder.h"
#include "verify/dispatch.h"
#include "verify/udf/content.h"
#include "verify/udf/document_json.h"
#include "verify/udf/signature.h"
#include "verify/udf/unpem.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace u = dravik_qes_core::verify::udf;
namespace t = dravik_test;
using t::udf::CmsVariant;
using t::udf::Ess;
using Bytes = std::vector<std::uint8_t>;

// Compared with starts_with, since further text may follow this sentence in a note. Tests of
// signatures that do not pass check that their summary does not open with it.
constexpr std::string_view kVerified = "UDF belgesi: imza, belge içeriği (content.xml) üzerinden doğrulandı.";
// The wording for a plain digest mismatch. It is kept here to prove its absence: a UDF whose
// digest scope is uncertain must not be reported as changed after signing.
constexpr std::string_view kHashChanged = "Belge imzadan sonra değiştirilmiş (özet uyuşmuyor)";

// The real clock is needed because the certificates are created during the run and are valid only
// from about that moment.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string as_text(const Bytes& b) { return {b.begin(), b.end()}; }

// Different words give different bytes and therefore another digest, which is how the tests
// produce content that a signature does not match.
std::string content_xml(const std::string& words) {
  t::udf::ContentBuilder b;
  const std::string run = b.run(words, "bold=\"true\"");
  return b.xml("<paragraph>" + run + "</paragraph>", "", "format_id=\"1.8\"");
}

// One signer and one content for a test, with helpers to pack and verify them. The directory is
// declared before the key material because members are initialised in that order and the keys are
// written into it; it is also destroyed after them.
struct Fixture {
  t::TempDir dir;
  t::OpensslPki pki = t::openssl_pki(dir.path(), "u", "ec:P-256");
  std::string content = content_xml("Dava dosyası: İstanbul 3. Asliye Hukuk, karar örneğidir.");

  std::string package(const std::optional<std::string>& signature, const std::optional<std::string>& body = {},
                      bool stored = false) {
    // Without a body the fixture's own content is packed, so a test that signs that content gets a
    // matching package. Passing another body pairs the signature with content it does not cover.
    // No signature means no sign.sgn member at all.
    t::udf::Members members = {{"content.xml", body.value_or(content)}};
    members.emplace_back("documentproperties.xml",
                         "<properties><entry key=\"uyapsicil\">2026/1234</entry></properties>");
    if (signature) members.emplace_back("sign.sgn", *signature);
    return t::udf::zip_with_python(dir.path(), members, stored);
  }

  // Roots left empty stand for the fixture's own root, so a test that needs a second authority has
  // to list both. A refused package is recorded as a failure and gives a default result; tests
  // that expect a refusal therefore call verify_udf_bytes directly.
  u::UdfVerification verify(const std::string& zip, std::int64_t at = now(), const std::vector<Bytes>& roots = {}) {
    auto result = u::verify_udf_bytes(zip, roots.empty() ? std::vector<Bytes>{pki.root_der} : roots, at);
    EXPECT_TRUE(std::holds_alternative<u::UdfVerification>(result));
    if (auto* error = std::get_if<u::UdfError>(&result)) ADD_FAILURE() << error->message;
    if (auto* verified = std::get_if<u::UdfVerification>(&result)) {
      // Every document verified through this helper also goes through its JSON form and back, so
      // the round trip is tested on all the content used here.
      const auto back = u::read_udf_document_json(u::udf_document_json(&verified->document));
      EXPECT_TRUE(back && *back && **back == verified->document);
    }
    return std::holds_alternative<u::UdfVerification>(result) ? std::get<u::UdfVerification>(std::move(result))
                                                               : u::UdfVerification{};
  }
};

TEST(UdfVerify, ThreeFormsOfTheBlock) {
  Fixture f;
  // OpenSSL signs the file on disk while the package holds the string, so both must have the same
  // bytes.
  t::write_file(f.dir / "content.xml", f.content);
  const Bytes der = t::openssl_cms_sign(f.dir.path(), f.pki, f.dir / "content.xml", {});
  ASSERT_FALSE(der.empty());
  const std::filesystem::path content_path = f.dir / "content.xml";
  // The signature is detached, so OpenSSL is given the content as well. Its own agreement comes
  // first: a later failure then points at the UDF code and not at the test's signature.
  EXPECT_TRUE(t::openssl_cms_verifies(f.dir.path(), der, f.pki.root_pem, &content_path));
  const std::string b64 = dravik_qes_core::util::base64_encode(der);
  std::string lines;
  // Lines of 64 characters with CRLF ends, so the reader has to drop the line breaks before
  // decoding.
  for (std::size_t i = 0; i < b64.size(); i += 64) lines += b64.substr(i, 64) + "\r\n";
  // The three forms are raw DER, PEM with its BEGIN and END lines, and bare base64 after some
  // blank space. All of them carry the same signature and must give the same verdict.
  const std::string forms[] = {as_text(der), "-----BEGIN PKCS7-----\n" + lines + "-----END PKCS7-----\n",
                               "\n  " + lines};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form.substr(0, 20));
    const std::string zip = f.package(form);
    const auto verified = f.verify(zip);
    EXPECT_EQ(verified.signature_state, u::UdfSignatureState::SignatureChecked);
    EXPECT_TRUE(verified.notes.empty());
    EXPECT_EQ(verified.document.properties,
              (std::vector<u::UdfProperty>{{u::UdfPropertyKey::RegistryNumber, "2026/1234"}}));
    // The signature is over content.xml alone, so the registry number is read and shown but is not
    // marked as signed, even when the signature passes.
    EXPECT_FALSE(verified.document.properties_signed);
    const auto summary = u::udf_summary(verified);
    ASSERT_EQ(summary.signatures.size(), 1u);
    EXPECT_EQ(summary.signatures[0].verdict, v::VerdictTr::Gecerli) << summary.signatures[0].note.value_or("");
    ASSERT_TRUE(summary.note);
    EXPECT_TRUE(summary.note->starts_with(kVerified)) << *summary.note;
    const Bytes bytes(zip.begin(), zip.end());
    // The general entry point has to recognise the package from its bytes and reach the same
    // verdict and note as the direct call.
    const auto dispatched = v::verify_file_dispatch(bytes, std::nullopt, {f.pki.root_der}, now());
    ASSERT_EQ(dispatched.signatures.size(), 1u);
    EXPECT_EQ(dispatched.signatures[0].verdict, v::VerdictTr::Gecerli);
    EXPECT_EQ(dispatched.overall, v::VerdictTr::Gecerli);
    ASSERT_TRUE(dispatched.note);
    EXPECT_TRUE(dispatched.note->starts_with(kVerified)) << *dispatched.note;
  }
}

// A member that a UDF does not hold, beside a signature that verifies over content.xml: an extractor shows it
// to the user, the signature does not cover it, so the document is not wholly signed.
TEST(UdfVerify, OtherMembersAreNotSigned) {
  Fixture f;
  t::write_file(f.dir / "content.xml", f.content);
  const std::string der = as_text(t::openssl_cms_sign(f.dir.path(), f.pki, f.dir / "content.xml", {}));
  ASSERT_FALSE(der.empty());
  // Built by hand because the fixture's package() adds only the known parts. The signature itself
  // matches the content, so the extra member is the only reason for the lower verdict.
  const std::string zip = t::udf::zip_with_python(
      f.dir.path(), {{"content.xml", f.content}, {"sign.sgn", der}, {"ek/karar-eki.pdf", "%PDF-1.7 REDDİNE"}});
  const auto verified = f.verify(zip);
  ASSERT_TRUE(verified.report);
  const auto summary = u::udf_summary(verified);
  ASSERT_EQ(summary.signatures.size(), 1u);
  EXPECT_EQ(summary.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(summary.signatures[0].assurance, v::Assurance::NotPassing);
  EXPECT_EQ(summary.overall, v::VerdictTr::Dogrulanamadi);
  ASSERT_TRUE(summary.note);
  EXPECT_FALSE(summary.note->starts_with(kVerified)) << *summary.note;
  // The note gives the path of the uncovered member, so the user can see which file is meant.
  EXPECT_NE(summary.note->find("UDF paketinde imzanın kapsamadığı dosya var: ek/karar-eki.pdf. Zozo kriptografik "
                               "olarak geçerli olabilir ama paketin tümü imzalanmamış."),
            std::string::npos)
      << *summary.note;
  const auto dispatched = v::verify_file_dispatch(Bytes(zip.begin(), zip.end()), std::nullopt, {f.pki.root_der}, now());
  ASSERT_EQ(dispatched.signatures.size(), 1u);
  EXPECT_EQ(dispatched.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
}

TEST(UdfVerify, ChangedContentWithEssIsScopeUncertain) {
  Fixture f;
  const t::OpensslPki second = t::openssl_pki(f.dir.path(), "w", "ec:P-256");
  const std::string changed = content_xml("Dava dosyası: değiştirilmiş metin.");
  // Both signers sign the original content, and the package below carries the changed one. Each
  // signature has to be re-judged on its own, so the loop expects the same outcome twice.
  const auto sig = t::udf::cms_sign_variant({&f.pki, &second}, f.content, {});
  const auto verified = f.verify(f.package(as_text(sig), changed), now(), {f.pki.root_der, second.root_der});
  ASSERT_TRUE(verified.report);
  ASSERT_EQ(verified.report->signatures.size(), 2u);
  // The fixed note is followed by a sentence saying that the block could not be tied to this
  // document and that the signer's name was only read from the block.
  const std::string expected_text = std::string(u::udf_note_text(u::UdfNote::DigestScopeUncertain)) +
                                    " Bu imza bloğunun bu belgeye ait olduğu doğrulanamadı; imzacı adı bloktan okunmuştur.";
  for (const auto& s : verified.report->signatures) {
    EXPECT_EQ(s.verdict, v::VerdictTr::Dogrulanamadi);
    // The digest does not match, yet the result is Indeterminate and not a failure, with a
    // sub-indication of its own for the uncertain scope.
    EXPECT_EQ(s.indication, v::Indication::Indeterminate);
    EXPECT_EQ(s.sub_indication, v::SubIndication::UdfDigestScopeUncertain);
    EXPECT_EQ(s.assurance, v::Assurance::NotPassing);
    ASSERT_TRUE(s.note);
    EXPECT_NE(s.note->find(expected_text), std::string::npos) << *s.note;
    EXPECT_EQ(s.note->find(kHashChanged), std::string::npos) << *s.note;
  }
  // Two signatures raise the same note, but the package lists it once.
  EXPECT_EQ(verified.notes, std::vector<u::UdfNote>{u::UdfNote::DigestScopeUncertain});
  const auto summary = u::udf_summary(verified);
  EXPECT_EQ(summary.overall, v::VerdictTr::Dogrulanamadi);
  ASSERT_TRUE(summary.note);
  EXPECT_FALSE(summary.note->starts_with(kVerified));
  const std::string package_text(u::udf_note_text(u::UdfNote::DigestScopeUncertain));
  // The first and the last position agree when the text does not occur more than once, so the
  // summary does not repeat the note for each signer.
  EXPECT_EQ(summary.note->find(package_text), summary.note->rfind(package_text));
}

TEST(UdfVerify, EssVariants) {
  Fixture f;
  const std::string changed = content_xml("Başka bir metin.");
  const std::string not_bound =
      "İmzalayan sertifikası imzaya bağlı değil: imzalı özelliklerde bu sertifikanın özeti yok, uyuşmuyor ya da "
      "tanınmayan bir yöntemle hesaplanmış.";
  // size() counts UTF-8 bytes, not letters: characters such as ı and ğ take two each. The check
  // pins the exact wording, which is later compared as a whole.
  EXPECT_EQ(not_bound.size(), 155u);
  struct Case {
    const char* name;
    CmsVariant variant;
    bool content_changed;
    std::optional<v::SubIndication> sub;  // when the signature is re-judged as a digest failure
    std::vector<u::UdfNote> notes;
  };
  // Changed content normally gives the uncertain digest scope, but without any ESS attribute the
  // missing certificate binding decides instead. Version 1 of the attribute uses SHA-1, which is
  // enough to lower the verdict even when the content matches. If both problems are present, both
  // notes appear, the digest scope first. The unchanged cases have no sub-indication to check,
  // because there the signature is lowered by a package note and not for its digest.
  const Case cases[] = {
      {"no ESS, changed", {Ess::None}, true, v::SubIndication::NoSigningCertificateFound, {u::UdfNote::NoEssBinding}},
      {"v1 only, unchanged", {Ess::V1Only}, false, std::nullopt, {u::UdfNote::EssSha1Only}},
      {"v1 only, changed", {Ess::V1Only}, true, v::SubIndication::UdfDigestScopeUncertain,
       {u::UdfNote::DigestScopeUncertain, u::UdfNote::EssSha1Only}},
      {"unusable v2, unchanged", {Ess::UnusableV2}, false, std::nullopt, {u::UdfNote::EssUnverifiable}},
      {"failing counter-signature", {Ess::V2, true}, false, std::nullopt, {u::UdfNote::CounterSignatureFailed}},
      {"other embedded content", {Ess::V2, false, std::string("başka içerik")}, false, std::nullopt,
       {u::UdfNote::EmbeddedContentDiffers}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sig = t::udf::cms_sign_variant({&f.pki}, f.content, c.variant);
    // The signature is made over the original content in every case; only the packed content
    // varies. A case therefore differs from the next by its variant and by this one choice.
    const auto verified = f.verify(f.package(as_text(sig), c.content_changed ? changed : f.content));
    EXPECT_EQ(verified.notes, c.notes);
    ASSERT_TRUE(verified.report);
    const auto& s = verified.report->signatures.at(0);
    EXPECT_EQ(s.verdict, v::VerdictTr::Dogrulanamadi) << s.note.value_or("");
    EXPECT_EQ(s.assurance, v::Assurance::NotPassing);
    if (c.sub) {
      EXPECT_EQ(s.sub_indication, *c.sub);
      if (*c.sub == v::SubIndication::NoSigningCertificateFound) {
        // The whole note is compared, so nothing may be added before or after the sentence.
        EXPECT_EQ(s.note, not_bound);
      }
    }
    // Cases without a sub-indication each have a single note, and the size test guards the index.
    // The counter-signature case is held only to the verdict and the note list, not to this
    // prefix.
    if (!c.sub && c.notes.size() == 1 && c.notes[0] != u::UdfNote::CounterSignatureFailed) {
      // A signature that passed is downgraded with the joined package notes in front of its note.
      ASSERT_TRUE(s.note);
      EXPECT_TRUE(s.note->starts_with(u::udf_note_text(c.notes[0]))) << *s.note;
    }
  }
  // An identical embedded copy raises nothing.
  const auto same = t::udf::cms_sign_variant({&f.pki}, f.content, {Ess::V2, false, f.content});
  const auto verified = f.verify(f.package(as_text(same)));
  EXPECT_TRUE(verified.notes.empty());
  EXPECT_EQ(verified.report->signatures.at(0).verdict, v::VerdictTr::Gecerli);
}

TEST(UdfVerify, ValidityWindow) {
  Fixture f;
  t::write_file(f.dir / "content.xml", f.content);
  const Bytes der = t::openssl_cms_sign(f.dir.path(), f.pki, f.dir / "content.xml", {});
  const std::string zip = f.package(as_text(der));
  // The leaf is valid for 10 days, the root for 30: in 20 days the leaf has expired.
  const auto expired = f.verify(zip, now() + 20 * 86400);
  // There is no timestamp, so nothing proves that the signature was made while the certificate was
  // valid. The note says so and adds that the content still matches the signature.
  const auto& s = expired.report->signatures.at(0);
  EXPECT_EQ(s.sub_indication, v::SubIndication::OutOfBoundsNoPoe);
  ASSERT_TRUE(s.note);
  EXPECT_TRUE(s.note->starts_with("İmzanın atıldığı tarihte sertifikanın geçerli olduğu bu araçla kanıtlanamıyor. "
                                  "Belge içeriği imzayla uyumlu."))
      << *s.note;
  EXPECT_EQ(s.note->find("geçerlilik penceresi dışında"), std::string::npos);
  // One day (86400 seconds) before now lies ahead of the start of the new certificate. Both sides
  // of the window give the same sub-indication, so only the wording tells an expired certificate
  // from one that is not yet valid.
  const auto early = f.verify(zip, now() - 86400);
  const auto& e = early.report->signatures.at(0);
  EXPECT_EQ(e.verdict, v::VerdictTr::Dogrulanamadi);
  ASSERT_TRUE(e.note);
  {
    EXPECT_EQ(e.sub_indication, v::SubIndication::OutOfBoundsNoPoe);
    EXPECT_NE(e.note->find("Zozo zamanı kanıtlanamadı; sertifika bugün itibarıyla henüz geçerlilik süresine "
                           "girmemiş, imza anındaki durum doğrulanamadı."),
              std::string::npos)
        << *e.note;
  }
}

// The signature with a signature timestamp over its value (or over other bytes), the authority's issuing CA
// among its certificates and that CA's CRL, which revokes the authority, in its revocation data.
Bytes with_revoked_authority_timestamp(const std::filesystem::path& dir, const Bytes& der, const t::TsaChainPki& tsa,
                                       bool over_the_signature) {
  // The d2i functions move the pointer they are given, so a separate one is passed and the
  // vector's own data pointer is left alone. A block that does not parse ends in an empty result,
  // which the caller asserts against.
  const unsigned char* p = der.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
  if (!cms) return {};
  const auto x509_of = [](const Bytes& b) {
    const unsigned char* q = b.data();
    return std::unique_ptr<X509, decltype(&X509_free)>(d2i_X509(nullptr, &q, static_cast<long>(b.size())), X509_free);
  };
  const std::int64_t at = now();
  t::CrlSpec spec;
  // The list is issued an hour before now and runs for 60 days, so it is still current when the
  // test verifies 20 days ahead.
  spec.this_update = at - 3600;
  spec.next_update = at + 60 * 86400;
  spec.entries = {{t::serial_of(tsa.tsa.der), at - 86400, 1, {}}};
  const Bytes crl_der = t::build_crl(tsa.ca, spec);
  const unsigned char* c = crl_der.data();
  std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(d2i_X509_CRL(nullptr, &c, static_cast<long>(crl_der.size())),
                                                          X509_CRL_free);
  // The add1 calls take their own references, so the temporary certificate and the list can be
  // released here as usual. Both go into the unsigned part of the structure, and the signer's
  // signature stays valid.
  if (!crl || CMS_add1_cert(cms.get(), x509_of(tsa.ca.der).get()) != 1 || CMS_add1_crl(cms.get(), crl.get()) != 1) return {};
  // A get0 result is borrowed: it belongs to the CMS structure and must not be freed or used after
  // it. Only the first signer is stamped.
  const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0));
  t::TstSpec tst;
  // Thirty-two bytes is the length of a SHA-256 digest. The filler value matches no signature, so
  // a token left with it is well formed but does not bind; the other case overwrites it with the
  // digest of the signature value.
  tst.hashed = Bytes(32, 7);
  if (over_the_signature) SHA256(value->data, static_cast<std::size_t>(value->length), tst.hashed.data());
  char gen[32];
  const std::time_t gen_at = static_cast<std::time_t>(at);
  // The token time is written as UTC in the form YYYYMMDDHHMMSSZ, which is 15 characters and fits
  // the buffer with its end mark.
  std::strftime(gen, sizeof gen, "%Y%m%d%H%M%SZ", std::gmtime(&gen_at));
  tst.gen_time = gen;
  const Bytes token = t::sign_tst(dir, tsa.signer, t::tst_info_der(tst));
  if (token.empty()) return {};
  // Starting from a null pointer makes OpenSSL allocate the output, which is copied and then
  // released with OPENSSL_free.
  unsigned char* out = nullptr;
  const int len = i2d_CMS_ContentInfo(cms.get(), &out);
  if (len <= 0) return {};
  const Bytes rewritten(out, out + len);
  OPENSSL_free(out);
  // The token goes in last, as an unsigned attribute. It can be added after signing because the
  // signer's signature does not cover such attributes.
  return t::cms_with_unsigned_attrs(rewritten, {t::signature_timestamp_attr({token})});
}

TEST(UdfVerify, ValidityWindowFollowsTheTokensOwnCheck) {
  Fixture f;
  t::write_file(f.dir / "content.xml", f.content);
  const Bytes der = t::openssl_cms_sign(f.dir.path(), f.pki, f.dir / "content.xml", {});
  ASSERT_FALSE(der.empty());
  // The timestamp authority has a chain of its own, so its root must be passed to verify() beside
  // the signer's.
  const t::TsaChainPki tsa = t::make_tsa_chain_pki(f.dir.path(), "pencere");
  struct Case {
    const char* name;
    bool over_the_signature;
    v::TimestampStatus reported;
    std::string_view sentence;
  };
  const Case cases[] = {
      // The token verified; only its authority's later revocation keeps it from proving the signing time.
      {"sound token, revoked authority", true, v::TimestampStatus::AuthorityRevoked,
       "İmzanın atıldığı tarihte sertifikanın geçerli olduğu bu araçla kanıtlanamıyor. Belge içeriği imzayla uyumlu."},
      {"token over other bytes", false, v::TimestampStatus::NotBinding,
       "Sertifika, imza anında geçerlilik süresi dışında"},
  };
  // Both rows end in the same sub-indication, so the reported token status and the sentence are
  // what tell them apart. A token that holds but whose authority was revoked leads to the
  // statement that the time cannot be proven; one that does not bind leads to the plain statement
  // about the validity period.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stamped = with_revoked_authority_timestamp(f.dir.path(), der, tsa, c.over_the_signature);
    ASSERT_FALSE(stamped.empty());
    // In 20 days the signer's certificate has expired.
    const auto verified = f.verify(f.package(as_text(stamped)), now() + 20 * 86400, {f.pki.root_der, tsa.root.der});
    ASSERT_TRUE(verified.report);
    const auto& s = verified.report->signatures.at(0);
    ASSERT_TRUE(s.timestamp);
    EXPECT_EQ(s.timestamp->status, c.reported);
    EXPECT_EQ(s.sub_indication, v::SubIndication::OutOfBoundsNoPoe);
    ASSERT_TRUE(s.note);
    EXPECT_NE(s.note->find(c.sentence), std::string::npos) << *s.note;
    EXPECT_EQ(s.note->find("geçerlilik penceresi dışında"), std::string::npos) << *s.note;
  }
}

TEST(UdfVerify, BlockAndContentRefusals) {
  Fixture f;
  t::write_file(f.dir / "content.xml", f.content);
  const std::string der = as_text(t::openssl_cms_sign(f.dir.path(), f.pki, f.dir / "content.xml", {}));

  // A blank block is no signature.
  auto blank = f.verify(f.package(std::string(" \r\n\t\0\n", 6)));
  // The length of 6 is given explicitly because the block contains a zero byte, which would
  // otherwise end the literal early. Zero bytes count as blank here just as white space does.
  EXPECT_EQ(blank.signature_state, u::UdfSignatureState::Unsigned);
  EXPECT_FALSE(blank.report);
  EXPECT_EQ(u::udf_summary(blank).note, "Bu UDF belgesi imza içermiyor.");
  EXPECT_EQ(u::udf_summary(blank).signature_count, 0u);

  // A valid block grown past 1 MiB, and a block of garbage: one undetermined signature each.
  std::string big = der;
  // The block starts with a whole signature and is padded to one byte over the limit, so it is its
  // size and not its content that makes it unreadable.
  big.resize(u::kUdfMaxSignatureBlock + 1, '\0');
  const std::pair<std::string, std::string_view> unreadable[] = {
      {big, "UDF belgesindeki imza bloğu okunamayacak kadar büyük."},
      {"not a signature", "Zozo bloğu okunamadı. Belgenin imzalı olup olmadığı bu araçla belirlenemedi."}};
  for (const auto& [block, note] : unreadable) {
    // Stored: the zero padding would otherwise trip the compression-ratio limit first.
    const auto got = f.verify(f.package(block, std::nullopt, true));
    // An unreadable block is not the same as a missing one. The report still holds one signature,
    // undetermined, so the document is never presented as unsigned.
    EXPECT_EQ(got.signature_state, u::UdfSignatureState::SignatureUnreadable);
    ASSERT_TRUE(got.report);
    ASSERT_EQ(got.report->signatures.size(), 1u);
    const auto& s = got.report->signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Dogrulanamadi);
    EXPECT_EQ(s.sub_indication, v::SubIndication::FormatFailure);
    EXPECT_EQ(s.note, note);
    EXPECT_EQ(got.notes, std::vector<u::UdfNote>{u::UdfNote::BlockUnreadable});
  }

  // Document type and entity declarations are refused before parsing, in any letter case, even in a comment.
  const std::string refused[] = {
      "<?xml version=\"1.0\"?><!-- <!doctype x> --><template/>",
      "<?xml version=\"1.0\"?><template><!-- --><content/></template><!--<!EnTiTy a \"b\">-->",
  };
  for (const std::string& body : refused) {
    // The root sniff skips comments and finds a template in both bodies, so these files count as
    // UDF packages and are refused as corrupt. They are not turned away as some other kind of
    // file.
    const auto result = u::verify_udf_bytes(f.package(der, body), {f.pki.root_der}, now());
    ASSERT_TRUE(std::holds_alternative<u::UdfError>(result));
    EXPECT_EQ(std::get<u::UdfError>(result).kind, u::UdfErrorKind::Corrupt);
    EXPECT_EQ(std::get<u::UdfError>(result).message, "UDF dosyasının içeriği bozuk; belge açılamadı.");
  }
  // An external entity never gets as far as a parser that could open a file.
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE template [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><template>&x;</template>";
  // Here the document type is the first markup after the declaration, so the sniff does not see a
  // template and the file is not taken for a UDF.
  EXPECT_TRUE(std::holds_alternative<u::UdfNotUdfPackage>(u::verify_udf_bytes(f.package(der, external), {}, now())));
  u::UdfPackage direct{external, std::nullopt, std::nullopt};
  // Calling verify_udf with a ready package goes past the sniff. The declaration must be refused
  // here too, so the rule does not depend on how the package was opened.
  EXPECT_EQ(u::verify_udf(direct, {}, std::nullopt, now()).error().kind, u::UdfErrorKind::Corrupt);

  // Not a UDF at all, and a ZIP that only looks like one.
  EXPECT_TRUE(std::holds_alternative<u::UdfNotUdfPackage>(u::verify_udf_bytes("%PDF-1.7", {}, now())));
  // A real ZIP with a content.xml is not enough; the root element has to be a template.
  const auto bare = t::udf::zip_with_python(f.dir.path(), {{"content.xml", "<other/>"}});
  EXPECT_TRUE(std::holds_alternative<u::UdfNotUdfPackage>(u::verify_udf_bytes(bare, {}, now())));
}

TEST(UdfVerify, TooManyElementsAndIncompleteContent) {
  Fixture f;
  // So many empty paragraphs pass the element limit, although the text is short and well formed.
  std::string many = "<?xml version=\"1.0\"?><template><elements>";
  for (int i = 0; i < 50001; ++i) many += "<paragraph/>";
  many += "</elements></template>";
  // The text is present but no element refers to it, so it would be signed without being shown.
  // That makes the document incomplete.
  const std::string incomplete = "<?xml version=\"1.0\"?><template><content>gizli metin</content></template>";
  // The casts give both pointers the same type, which the loop needs to form its list: one string
  // is const and the other is not.
  for (const std::string* body : {static_cast<const std::string*>(&many), static_cast<const std::string*>(&incomplete)}) {
    // The file is overwritten in each round, so each body is signed with its own bytes. Both
    // signatures match their content, and only the part that is not shown lowers the verdict.
    t::write_file(f.dir / "content.xml", *body);
    const std::string der = as_text(t::openssl_cms_sign(f.dir.path(), f.pki, f.dir / "content.xml", {}));
    const auto signed_result = f.verify(f.package(der, *body));
    ASSERT_TRUE(signed_result.report);
    const auto& s = signed_result.report->signatures.at(0);
    EXPECT_EQ(s.verdict, v::VerdictTr::Dogrulanamadi);
    const u::UdfNote expected = body == &many ? u::UdfNote::ContentNotShown : u::UdfNote::PartNotShown;
    EXPECT_EQ(signed_result.notes, std::vector<u::UdfNote>{expected});
    EXPECT_TRUE(s.note->starts_with(u::udf_note_text(expected))) << *s.note;
    const auto summary = u::udf_summary(signed_result);
    EXPECT_FALSE(summary.note->starts_with(kVerified));
    if (body == &many) {
      // When the content is too large to show, a signed package still gets its report, with a
      // placeholder in place of the document. The registry properties come from another member and
      // are kept, so they are copied over before the comparison.
      u::UdfDocument placeholder = u::udf_placeholder_document();
      placeholder.properties = signed_result.document.properties;
      EXPECT_EQ(signed_result.document, placeholder);
      EXPECT_EQ(placeholder.properties.size(), 1u);
    } else {
      EXPECT_TRUE(signed_result.document.incomplete);
    }
  }
  const auto unsigned_many = u::verify_udf_bytes(f.package(std::nullopt, many), {}, now());
  // The same content without a signature leaves nothing to report on, so it is an error and not a
  // placeholder.
  ASSERT_TRUE(std::holds_alternative<u::UdfError>(unsigned_many));
  EXPECT_EQ(std::get<u::UdfError>(unsigned_many).kind, u::UdfErrorKind::TooManyElements);
  // The dispatch turns the refusal into a report with no signature.
  const std::string zip = f.package(std::nullopt, many);
  const auto report = v::verify_file_dispatch(Bytes(zip.begin(), zip.end()), std::nullopt, {}, now());
  EXPECT_TRUE(report.signatures.empty());
  EXPECT_EQ(report.note, "UDF belgesi gösterilemeyecek kadar çok öğe içeriyor.");
}

TEST(UdfVerify, PemDetection) {
  // The header does not have to open the text, since one character stands before it, and both the
  // CMS and the PKCS7 label count. A certificate label does not.
  EXPECT_TRUE(u::is_pem_cms("x-----BEGIN CMS-----"));
  EXPECT_TRUE(u::is_pem_cms("-----BEGIN PKCS7-----"));
  EXPECT_FALSE(u::is_pem_cms("-----BEGIN CERTIFICATE-----"));
  // Only the first 64 bytes are looked at for the header; a second BEGIN line inside is skipped.
  EXPECT_EQ(u::unpem_signature(std::string(70, ' ') + "-----BEGIN PKCS7-----\nQUJD\n-----END PKCS7-----"),
            std::string(70, ' ') + "-----BEGIN PKCS7-----\nQUJD\n-----END PKCS7-----");
  // Blanks around a line and the CRLF ends are dropped, and the inner BEGIN line is passed over
  // without ending the block. The two remaining lines decode to ABC and DEF.
  EXPECT_EQ(u::unpem_signature(" -----BEGIN PKCS7-----\r\n QUJD \r\n-----BEGIN X-----\nREVG\n-----END PKCS7-----"),
            "ABCDEF");
}

}  // namespace
