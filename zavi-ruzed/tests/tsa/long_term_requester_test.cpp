// The long-term step with the requester the signing flow builds (the recording wrapper around a direct client):
// the CRLs it collects for the authority feed the document timestamp's check, so an authority whose CRLs cannot
// be fetched is refused with TSA_REVOCATION_UNCHECKED and no revision is handed out.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"
#include "lta/lta_augment.h"
#include "net/http_client.h"
#include "pades/finish.h"
#include "pades/prepare.h"
#include "pades/tsa_client.h"
#include "tsa/client_objects.h"
#include "x509/sig_alg.h"

namespace {

namespace q = dravik_qes_core;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// One page with a classic cross-reference table.
std::string one_page_pdf() {
  const std::vector<std::string> objects = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                            "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>"};
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t o : offsets) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<</Size {}/Root 1 0 R>>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

Bytes ecdsa(EVP_PKEY* key, const Bytes& digest) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  std::size_t len = 0;
  EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size());
  Bytes sig(len);
  EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size());
  sig.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return sig;
}

t::CertSpec spec(const std::string& cn, std::vector<std::pair<std::string, std::string>> extensions) {
  t::CertSpec s;
  s.subject = {{"C", "TR"}, {"CN", cn}};
  s.not_before = now() - 3600;
  s.not_after = now() + 10 * 86400;
  s.extensions = std::move(extensions);
  return s;
}

TEST(LongTermRequester, AuthorityCrlsDecideTheDocumentTimestamp) {
  // One root issues the signer (its CRL at /signer.crl) and the authority (its CRL at /tsa.crl); the root's one
  // CRL answers for both, so the store reaches B-LT whether or not /tsa.crl answers.
  t::CrlServer crls;
  const t::Issued root = t::make_ca({{"C", "TR"}, {"CN", "Deneme Uzun Vade Kök"}}, now() - 86400, now() + 30 * 86400);
  const Bytes root_crl = t::make_crl(root.subject, root.key, now() - 60, now() + 86400);
  crls.serve("/signer.crl", root_crl, t::CrlServe::Der);
  auto leaf = t::leaf_extensions();
  leaf.emplace_back("crlDistributionPoints", "URI:" + crls.url("/signer.crl"));
  const t::Issued signer = t::issue(root, spec("Ayşe Uzun", leaf));
  const t::Issued tsa_cert = t::issue(root, spec("Deneme Zaman Damgası", {{"basicConstraints", "critical,CA:FALSE"},
                                                                         {"keyUsage", "critical,digitalSignature"},
                                                                         {"extendedKeyUsage", "critical,timeStamping"},
                                                                         {"crlDistributionPoints", "URI:" + crls.url("/tsa.crl")}}),
                                      t::make_ec_key());
  t::KitTsa kit(t::TsaIdentity{root, tsa_cert});
  auto direct = [&] {
    auto r = std::make_unique<q::pades::HttpTsaRequester>();
    r->host = "127.0.0.1";
    r->port = kit.port();
    r->anchors = {root.der};
    return r;
  };

  // A B-T file.
  q::pades::PlacementInput placement;
  placement.rect = {0.1, 0.1, 0.3, 0.1};
  placement.geom = {0, 0, 0, 595, 842};
  auto prepared = q::pades::pades_prepare(one_page_pdf(), placement, {}, signer.der, {root.der},
                                          {2026, 3, 5, 14, 7, 9, 3, 0, 0}, true);
  ASSERT_TRUE(prepared) << prepared.error().display();
  const Bytes signature = ecdsa(signer.key.get(), q::x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs));
  auto stamp = direct();
  auto finished = q::pades::timestamp_finish(std::move(*prepared), signature, true,
                                             q::pades::TsaRequesterSet{stamp.get(), nullptr, true});
  ASSERT_TRUE(finished && finished->timestamp_embedded);
  const std::string bt = std::move(finished->pdf);

  q::net::ClientSettings settings;
  settings.user_agent = "dravik-test";
  settings.protocols = "http,https";
  settings.proxy = "";
  auto fetcher = q::net::HttpClient::create(settings);
  ASSERT_TRUE(fetcher);
  const std::vector<Bytes> chain = {signer.der, root.der};

  struct Case {
    const char* name;
    bool tsa_crl_served;
  };
  // The refusal first: the collected CRLs are cached for the process, a refusal is not.
  for (const Case c : {Case{"the authority's CRL cannot be fetched", false}, Case{"the authority's CRL answers", true}}) {
    SCOPED_TRACE(c.name);
    crls.serve("/tsa.crl", root_crl, c.tsa_crl_served ? t::CrlServe::Der : t::CrlServe::Html);
    const std::size_t asked_before = crls.requests("/tsa.crl");
    dravik_zozo_derez::tsa::RecordingTsaRequester recording(direct());
    auto result = q::lta::lta_augment(bt, chain, *fetcher, &recording, q::lta::DocumentHosts::AnyForTests);
    // The recording wrapper asked the authority's distribution point for the token it recorded.
    EXPECT_GT(crls.requests("/tsa.crl"), asked_before);
    if (c.tsa_crl_served) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->level, 3);
      EXPECT_EQ(result->pdf.compare(0, bt.size(), bt), 0);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), q::pades::PadesError(q::pades::PadesError::TimestampRejected{
                                    q::pades::TsaCheckCode::TsaRevocationUnchecked}));
    }
  }
}

}  // namespace
