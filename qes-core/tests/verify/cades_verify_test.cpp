// CAdES signature files made by `openssl cms -sign`, attached and detached, DER and PEM, verified through the
// one entry, with `openssl cms -verify` as the oracle on a changed content byte.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/pem.h>

#include "asn1/der.h"
#include "cms/openssl_cms.h"
#include "cms/openssl_cms_attributes.h"
#include "verify/cades_verify.h"
#include "verify/dispatch.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace der = dravik_qes_core::asn1::der;
using Bytes = std::vector<std::uint8_t>;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

v::VerifyReport verify(const Bytes& file, const std::optional<Bytes>& detached, const Bytes& root) {
  std::optional<std::span<const std::uint8_t>> content;
  // The span only borrows the caller's bytes, so detached must live until the call returns.
  // Without it content stays empty, which is how a detached signature with no content is
  // presented.
  if (detached) content = std::span<const std::uint8_t>(*detached);
  return v::verify_file_dispatch(file, content, {root}, now());
}

TEST(CadesVerify, OpensslFilesAttachedAndDetached) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "c", "ec:P-256");
  const std::string text = "imzalanacak icerik\n";
  t::write_file(dir / "content.txt", text);
  const Bytes content(text.begin(), text.end());
  const Bytes attached = t::openssl_cms_sign(dir.path(), pki, dir / "content.txt", {"-nodetach"});
  const Bytes detached = t::openssl_cms_sign(dir.path(), pki, dir / "content.txt", {});
  ASSERT_FALSE(attached.empty());
  ASSERT_FALSE(detached.empty());
  const auto pem_out = dir / "signed.pem";
  // The PEM file is made by a direct command. -binary matters: without it openssl would turn the
  // content's line end into CR LF before hashing, and the signed bytes would no longer be those of
  // content.txt.
  ASSERT_EQ(t::run_command({"openssl", "cms", "-sign", "-binary", "-cades", "-nodetach", "-in", dir / "content.txt",
                            "-signer", pki.leaf_pem, "-inkey", pki.leaf_key, "-outform", "PEM", "-out", pem_out})
                .exit_code,
            0);
  const Bytes pem = t::read_bytes(pem_out);
  struct Case {
    const char* name;
    Bytes file;
    std::optional<Bytes> content;
  };
  // The last case hands over content that the file already carries; being identical, it must not
  // disturb the result.
  const Case cases[] = {
      {"attached DER", attached, std::nullopt},
      {"attached PEM", pem, std::nullopt},
      {"detached DER with its content", detached, content},
      {"attached with the same content given", attached, content},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = verify(c.file, c.content, pki.root_der);
    ASSERT_EQ(r.signatures.size(), 1u);
    const auto& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.level, v::SignatureLevel::BB);
    // The root is supplied by the caller and the files are signed without a timestamp or
    // revocation data, hence the basic level and an assurance that says revocation was not
    // checked.
    EXPECT_EQ(s.assurance, v::Assurance::UserAnchorRevocationUnchecked);
    EXPECT_EQ(s.signer_cn, "Deneme Imzaci c");
  }
  // A changed content byte: openssl refuses it, and so do we.
  Bytes changed = content;
  // Flipping the lowest bit turns the 'a' at index 3 (0x61) into 0x60. The length stays the same,
  // so the digest is what gives the change away.
  changed[3] ^= 0x01;
  t::write_bytes(dir / "changed.txt", changed);
  const std::filesystem::path changed_path = dir / "changed.txt";
  EXPECT_FALSE(t::openssl_cms_verifies(dir.path(), detached, pki.root_pem, &changed_path));
  const auto r = verify(detached, changed, pki.root_der);
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecersiz);
  EXPECT_EQ(r.signatures[0].sub_indication, v::SubIndication::HashFailure);

  // A detached signature alone asks for its content.
  const auto alone = verify(detached, std::nullopt, pki.root_der);
  ASSERT_EQ(alone.signatures.size(), 1u);
  // Missing content is not a broken signature: the verdict here is Dogrulanamadi, whereas the
  // changed content above gives Gecersiz.
  EXPECT_EQ(alone.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(alone.signatures[0].note,
            "Bu ayrık bir imza; imzalanan asıl dosyayı da seçin. Dosya seçilince imza doğrulanabilir.");
}

// The SignedData with its SignerInfos set replaced by `signer_infos` copies of its first one.
Bytes with_signers(const Bytes& cms, std::size_t signer_infos) {
  // ci[0] is the content type and ci[1] the [0] wrapper around the SignedData, whose last element
  // is the SignerInfos set. That set must hold at least one entry, because sis[0] is the one
  // copied.
  auto ci = der::split_elements(der::whole_element(cms, 0x30)->content).value();
  auto wrapper = der::whole_element(ci[1].whole, 0xA0).value();
  auto sd = der::split_elements(der::whole_element(wrapper.content, 0x30)->content).value();
  auto sis = der::split_elements(sd.back().content).value();
  Bytes set;
  // Each copy still verifies, since a signature covers its own signed attributes and through them
  // the content digest, not the set it sits in. A count of zero leaves an empty set.
  for (std::size_t i = 0; i < signer_infos; ++i) set.insert(set.end(), sis[0].whole.begin(), sis[0].whole.end());
  Bytes body;
  // The bound i + 1 < size leaves out the last element, the old set, which the new one then
  // replaces in the same place.
  for (std::size_t i = 0; i + 1 < sd.size(); ++i) body.insert(body.end(), sd[i].whole.begin(), sd[i].whole.end());
  const Bytes new_set = der::tlv(0x31, set);
  body.insert(body.end(), new_set.begin(), new_set.end());
  // Changing the set's size changes the length of every enclosing element, so the SignedData, its
  // wrapper and the ContentInfo are all encoded anew.
  return der::sequence({Bytes(ci[0].whole.begin(), ci[0].whole.end()), der::tlv(0xA0, der::tlv(0x30, body))});
}

TEST(CadesVerify, SignerLimits) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "l", "ec:P-256");
  t::write_file(dir / "content.txt", "limit");
  const Bytes attached = t::openssl_cms_sign(dir.path(), pki, dir / "content.txt", {"-nodetach"});
  ASSERT_FALSE(attached.empty());
  // One signer over the limit refuses the file as a whole: a single FormatFailure entry comes
  // back, not 65 results. With exactly 64 each signer gets its own valid result, which fixes the
  // boundary from both sides.
  const auto many = verify(with_signers(attached, 65), std::nullopt, pki.root_der);
  ASSERT_EQ(many.signatures.size(), 1u);
  EXPECT_EQ(many.signatures[0].sub_indication, v::SubIndication::FormatFailure);
  EXPECT_EQ(many.signatures[0].note, "Zozo dosyasında çok fazla imzacı var (en çok 64 imzacı desteklenir).");
  const auto limit = verify(with_signers(attached, 64), std::nullopt, pki.root_der);
  ASSERT_EQ(limit.signatures.size(), 64u);
  for (const auto& s : limit.signatures) EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli);
  // An empty set must still produce one entry, and an invalid one, so that a file without signers
  // is not reported as an empty success.
  const auto none = verify(with_signers(attached, 0), std::nullopt, pki.root_der);
  ASSERT_EQ(none.signatures.size(), 1u);
  EXPECT_EQ(none.signatures[0].note, "Zozo (SignerInfo) bulunamadı");
  EXPECT_EQ(none.signatures[0].verdict, v::VerdictTr::Gecersiz);
}

// A SignerInfo without signed attributes cannot be checked as CAdES: the report must not claim the content intact.
TEST(CadesVerify, SignerWithoutSignedAttributesIsNotAnIntegrityResult) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "n", "ec:P-256");
  t::write_file(dir / "content.txt", "ozniteliksiz");
  const auto out = dir / "noattr.p7s";
  // -noattr makes openssl sign the content directly, with no signed attributes. The CMS is well
  // formed, and the refusal comes from what CAdES requires.
  const Bytes file = t::openssl_output({"openssl", "cms", "-sign", "-binary", "-noattr", "-nodetach", "-in",
                                        dir / "content.txt", "-signer", pki.leaf_pem, "-inkey", pki.leaf_key,
                                        "-outform", "DER", "-out", out},
                                       out);
  ASSERT_FALSE(file.empty());
  const auto r = verify(file, std::nullopt, pki.root_der);
  ASSERT_EQ(r.signatures.size(), 1u);
  const auto& s = r.signatures[0];
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecersiz);
  EXPECT_EQ(s.sub_indication, v::SubIndication::FormatFailure);
  EXPECT_EQ(s.note, "Zozo yapısı okunamadı");
  EXPECT_FALSE(s.integrity_evaluated);
}

using ExtraAttribute = t::CmsExtraAttribute;

Bytes text_element(std::uint8_t tag, std::string_view text) {
  // The text is not checked against the tag, which lets the cases below put bytes that are not
  // UTF-8 into a UTF8String (0x0C) or an IA5String (0x16).
  return der::tlv(tag, Bytes(text.begin(), text.end()));
}

// What a signer declares about its content: the mime-type text must be UTF-8 to count as a type (otherwise the
// signer declared something this program cannot read, an empty declared type); a content-hints attribute counts
// only when its description keeps the length rule (at most two length bytes) and is UTF-8, and the first such
// attribute is the one that counts. One that does not qualify declares nothing.
TEST(CadesVerify, DeclaredContentTypeReadsOnlyWhatItsRulesAllow) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "m", "ec:P-256");
  const std::string content = "Imzalanan metin, duz yazi.\n";
  // The description is 70010 bytes long (0x1117A), so its DER length needs three bytes, where two
  // reach at most 65535. It begins with a valid type, so its length alone disqualifies it.
  const std::string long_description = "text/plain" + std::string(70000, ' ');
  struct Case {
    const char* name;
    std::vector<ExtraAttribute> attributes;
    // An empty string differs from none: the signer did declare a type, but it could not be read.
    // In these cases that is what brings the unchecked warning.
    std::optional<std::string> declared;  // the report's declared_mime; none: nothing declared
    // None means that no comparison was made, which is not the same as a mismatch.
    std::optional<bool> match;
    bool unchecked_warning;
  };
  const char* kMime = "0.4.0.1733.2.1";
  const char* kHints = "1.2.840.113549.1.9.16.2.4";
  const auto hints = [&](std::string_view description) {
    return ExtraAttribute{kHints, der::sequence({text_element(0x0C, description)})};
  };
  // In "text/pl\xFF" "ain" the literal is split because a hex escape runs on through every hex
  // digit and would swallow the 'a'. In the last case "Belge" qualifies as a description and so is
  // the one that counts; it names no media type, and the image/png after it is not consulted.
  const Case cases[] = {
      {"mime-type UTF-8", {{kMime, text_element(0x0C, "text/plain")}}, "text/plain", true, false},
      {"mime-type not UTF-8", {{kMime, text_element(0x0C, "text/pl\xFF" "ain")}}, "", std::nullopt, true},
      {"mime-type IA5 not UTF-8", {{kMime, text_element(0x16, "text/\xC3plain")}}, "", std::nullopt, true},
      {"hints within the rule", {hints("text/plain")}, "text/plain", true, false},
      {"hints not UTF-8", {hints("text/plain\xC0")}, std::nullopt, std::nullopt, false},
      {"hints beyond two length bytes", {hints(long_description)}, std::nullopt, std::nullopt, false},
      {"hints naming no media type", {hints("Bir belge")}, std::nullopt, std::nullopt, false},
      {"hints not UTF-8, then hints within the rule", {hints("t/\xC0"), hints("text/plain")}, "text/plain",
       true, false},
      {"hints within the rule, then hints naming another type", {hints("text/plain"), hints("application/pdf")},
       "text/plain", true, false},
      {"hints naming no media type, then hints within the rule", {hints("Belge"), hints("image/png")}, std::nullopt,
       std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = t::openssl_cms_with_attributes(pki, content, c.attributes);
    ASSERT_FALSE(file.empty());
    t::write_bytes(dir / "declared.p7m", file);
    // openssl must accept the file first, so that a failure further down points to how the
    // declaration is read and not to a badly made fixture.
    ASSERT_TRUE(t::openssl_cms_verifies(dir.path(), file, pki.root_pem, nullptr)) << "openssl refuses the fixture";
    const auto r = verify(file, std::nullopt, pki.root_der);
    ASSERT_EQ(r.signatures.size(), 1u);
    const auto& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    ASSERT_TRUE(s.content.has_value());
    EXPECT_EQ(s.content->declared_mime, c.declared);
    EXPECT_EQ(s.content->mime_match, c.match);
    bool unchecked = false;
    for (const auto& w : s.warnings) {
      if (const auto* u = std::get_if<v::warning::MimeUnchecked>(&w)) {
        unchecked = true;
        // Where nothing is declared the expected text falls back to "?", so an unexpected warning
        // normally fails here as well as at the flag check after the loop.
        EXPECT_EQ(u->declared, c.declared.value_or("?"));
      }
    }
    EXPECT_EQ(unchecked, c.unchecked_warning);
  }
}

}  // namespace
