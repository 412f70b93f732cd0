// CAdES signature files made by `openssl cms -sign`, attached and detached, DER and PEM, verified through the
// one entry, with `openssl cms -verify` as the oracle on a changed content byte.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "asn1/der.h"
#include "cms/openssl_cms.h"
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
    EXPECT_EQ(s.assurance, v::Assurance::UserAnchorRevocationUnchecked);
    EXPECT_EQ(s.signer_cn, "Deneme Imzaci c");
  }
  // A changed content byte: openssl refuses it, and so do we.
  Bytes changed = content;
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
  EXPECT_EQ(alone.signatures[0].verdict, v::VerdictTr::Dogrulanamadi);
  EXPECT_EQ(alone.signatures[0].note,
            "Bu ayrık bir imza; imzalanan asıl dosyayı da seçin. Dosya seçilince imza doğrulanabilir.");
}

// The SignedData with its SignerInfos set replaced by `signer_infos` copies of its first one.
Bytes with_signers(const Bytes& cms, std::size_t signer_infos) {
  auto ci = der::split_elements(der::whole_element(cms, 0x30)->content).value();
  auto wrapper = der::whole_element(ci[1].whole, 0xA0).value();
  auto sd = der::split_elements(der::whole_element(wrapper.content, 0x30)->content).value();
  auto sis = der::split_elements(sd.back().content).value();
  Bytes set;
  for (std::size_t i = 0; i < signer_infos; ++i) set.insert(set.end(), sis[0].whole.begin(), sis[0].whole.end());
  Bytes body;
  for (std::size_t i = 0; i + 1 < sd.size(); ++i) body.insert(body.end(), sd[i].whole.begin(), sd[i].whole.end());
  const Bytes new_set = der::tlv(0x31, set);
  body.insert(body.end(), new_set.begin(), new_set.end());
  return der::sequence({Bytes(ci[0].whole.begin(), ci[0].whole.end()), der::tlv(0xA0, der::tlv(0x30, body))});
}

TEST(CadesVerify, SignerLimits) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "l", "ec:P-256");
  t::write_file(dir / "content.txt", "limit");
  const Bytes attached = t::openssl_cms_sign(dir.path(), pki, dir / "content.txt", {"-nodetach"});
  ASSERT_FALSE(attached.empty());
  const auto many = verify(with_signers(attached, 65), std::nullopt, pki.root_der);
  ASSERT_EQ(many.signatures.size(), 1u);
  EXPECT_EQ(many.signatures[0].sub_indication, v::SubIndication::FormatFailure);
  EXPECT_EQ(many.signatures[0].note, "Zozo dosyasında çok fazla imzacı var (en çok 64 imzacı desteklenir).");
  const auto limit = verify(with_signers(attached, 64), std::nullopt, pki.root_der);
  ASSERT_EQ(limit.signatures.size(), 64u);
  for (const auto& s : limit.signatures) EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli);
  const auto none = verify(with_signers(attached, 0), std::nullopt, pki.root_der);
  ASSERT_EQ(none.signatures.size(), 1u);
  EXPECT_EQ(none.signatures[0].note, "Zozo (SignerInfo) bulunamadı");
  EXPECT_EQ(none.signatures[0].verdict, v::VerdictTr::Gecersiz);
}

}  // namespace
