// Revocation collection for long-term validation against real peers on 127.0.0.1: openssl's OCSP responder
// and the kit's CRL server (DER, PEM, HTML, slow); the attempt budget and every fallback, read from the log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/log_capture.h"
#include "kit/held_port.h"
#include "kit/wait_until.h"
#include "pades/revocation_fetch.h"
#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"
#include "x509/cert_readers.h"

namespace {

using namespace dravik_qes_core;
using dravik_test::Bytes;
using dravik_test::CrlServe;

// Read once when the test binary loads, so certificate windows and CRL dates are offsets from one
// instant. Roots start a day earlier and leaves an hour earlier, which keeps a leaf's validity
// inside its issuer's.
const std::int64_t kNow = static_cast<std::int64_t>(std::time(nullptr));

// A port for a responder that is started later (kit/held_port.h): the certificates name it first.
int free_port() { return dravik_test::held_port(); }

dravik_test::Issued make_root(const std::string& cn) {
  return dravik_test::make_ca({{"C", "TR"}, {"CN", cn}}, kNow - 86400, kNow + 365 * 86400);
}

// A certificate issued by `issuer` with the given OCSP URL (empty: no authorityInfoAccess) and CRL URLs.
dravik_test::Issued issue(const dravik_test::Issued& issuer, const std::string& cn, const std::string& ocsp_url,
                          const std::vector<std::string>& crl_urls, bool ca = false) {
  dravik_test::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", cn}};
  spec.not_before = kNow - 3600;
  spec.not_after = kNow + 30 * 86400;
  spec.extensions = ca ? dravik_test::ca_extensions() : dravik_test::leaf_extensions();
  if (!ocsp_url.empty()) spec.extensions.push_back({"authorityInfoAccess", "OCSP;URI:" + ocsp_url});
  if (!crl_urls.empty()) {
    std::string value;
    // Builds one OpenSSL extension value for the whole list: the first URL gets "URI:", later ones
    // ",URI:", so a and b become "URI:a,URI:b". OpenSSL makes a separate distribution point of
    // each entry, in this order, and the tests on the attempt budget depend on that order.
    for (const auto& u : crl_urls) value += (value.empty() ? "URI:" : ",URI:") + u;
    spec.extensions.push_back({"crlDistributionPoints", value});
  }
  return dravik_test::issue(issuer, spec);
}

// Signs with the issuer's own key, dated ten minutes back and good for a day. An ECDSA signature
// can differ from call to call, so a test that compares bytes keeps the result of one call and
// serves that same buffer.
Bytes crl_of(const dravik_test::Issued& issuer) {
  return dravik_test::make_crl(issuer.subject, issuer.key, kNow - 600, kNow + 86400);
}

struct Collected {
  std::string log;
  pades::RevocationMaterial material;
};

// Runs the collection in a child that logs the module's lines, and reads back what it collected.
Collected collect(const std::vector<Bytes>& chain_der, std::chrono::milliseconds client_timeout = std::chrono::seconds(10)) {
  // Made by the parent before the child starts, so both use the same directory. Vectors filled in
  // the child would not reach the parent's memory, so the material travels as files.
  dravik_test::TempDir dir;
  Collected c;
  c.log = dravik_test::capture_log("dravik_qes_core::pades::revocation_fetch=debug", [&] {
    std::vector<x509::ParsedCert> chain;
    // Each buffer must parse as a certificate, because the result is dereferenced straight away. A
    // test that alters bytes must keep them well formed.
    for (const auto& der : chain_der) chain.push_back(std::move(*x509::parse_certificate(der)));
    net::ClientSettings s;
    s.timeout = client_timeout;
    s.protocols = "http,https";
    s.proxy = std::string();
    s.user_agent = "deneme/1.0";
    auto client = net::HttpClient::create(s);
    // The pauses between a fetch's tries are the fetcher's business; the collection only counts attempts.
    auto m = pades::revocation_collect(chain, *client, [](std::chrono::milliseconds) {});
    for (std::size_t i = 0; i < m.ocsp_responses.size(); ++i) {
      dravik_test::write_file(dir / ("ocsp" + std::to_string(i)), std::string(m.ocsp_responses[i].begin(), m.ocsp_responses[i].end()));
    }
    for (std::size_t i = 0; i < m.crls.size(); ++i) {
      dravik_test::write_file(dir / ("crl" + std::to_string(i)), std::string(m.crls[i].begin(), m.crls[i].end()));
    }
  });
  // The number in a file name is the index in the vector, so order survives the trip. Reading
  // stops at the first missing number, which works because the child counts from 0 without gaps;
  // with nothing collected, ocsp0 does not exist and the vector stays empty.
  for (std::size_t i = 0; std::filesystem::exists(dir / ("ocsp" + std::to_string(i))); ++i) {
    const std::string b = dravik_test::read_file(dir / ("ocsp" + std::to_string(i)));
    c.material.ocsp_responses.emplace_back(b.begin(), b.end());
  }
  for (std::size_t i = 0; std::filesystem::exists(dir / ("crl" + std::to_string(i))); ++i) {
    const std::string b = dravik_test::read_file(dir / ("crl" + std::to_string(i)));
    c.material.crls.emplace_back(b.begin(), b.end());
  }
  return c;
}

// Counts occurrences that do not overlap, moving on by the needle's length after a hit: "aa" is
// found twice in "aaaa". The needle must not be empty, or the position would not advance and the
// loop would not end.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
  return n;
}

// openssl's OCSP responder for one CA, on a port of 127.0.0.1, stopped at the end of the scope.
class OcspResponder {
 public:
  // `port` is chosen before the certificates that name the responder are made.
  OcspResponder(int port, const dravik_test::Issued& ca, const std::vector<Bytes>& good_certs) : port_(port) {
    // The CA's certificate and key serve both as the issuer (-CA) and as the response signer
    // (-rsigner, -rkey), so no delegated responder certificate is needed.
    dravik_test::write_file(dir_ / "ca.pem", dravik_test::to_pem(ca.der));
    dravik_test::write_file(dir_ / "ca.key", dravik_test::key_pem(ca.key));
    std::string index;
    for (const auto& cert : good_certs) {
      char serial[40];
      // Uppercase hex is the form openssl uses for serials in its index. The value is padded to 16
      // digits, the width of 64 bits: 0xAB becomes 00000000000000AB.
      std::snprintf(serial, sizeof serial, "%016llX", static_cast<unsigned long long>(dravik_test::serial_of(cert)));
      // One tab-separated record of openssl's CA index: V for valid, the expiry, an empty
      // revocation date (hence two tabs), the serial, a file name and the subject. The status
      // lookup goes by serial, so the subject need not match the leaf's.
      index += std::string("V\t491231235959Z\t\t") + serial + "\tunknown\t/C=TR/CN=x\n";
    }
    dravik_test::write_file(dir_ / "index.txt", index);
    // The shell puts openssl in the background and echoes $!, the pid that the destructor needs.
    // The responder's own output goes to responder.log, which leaves the pid alone on standard
    // output for stol and gives listening() a text to search.
    const std::string cmd = "openssl ocsp -index " + (dir_ / "index.txt").string() + " -port " +
                            std::to_string(port_) + " -CA " + (dir_ / "ca.pem").string() + " -rsigner " +
                            (dir_ / "ca.pem").string() + " -rkey " + (dir_ / "ca.key").string() + " -ndays 1 >" +
                            (dir_ / "responder.log").string() + " 2>&1 & echo $!";
    pid_ = static_cast<pid_t>(std::stol(dravik_test::run_command({"sh", "-c", cmd}).out));
    // The responder is single-threaded: wait for its own word that it listens rather than probing the port.
    const auto deadline = std::chrono::steady_clock::now() + dravik_test::kLongWait;
    // Running out of time does not throw or fail here; the loop just ends. A test that needs the
    // responder therefore asserts listening() itself and prints log() when it is false.
    while (!listening() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~OcspResponder() { ::kill(pid_, SIGTERM); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool listening() const { return log().find("waiting for OCSP client connections") != std::string::npos; }
  std::string log() const { return dravik_test::read_file(dir_ / "responder.log"); }

 private:
  dravik_test::TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Two chains leave nothing to query: an empty one, and one holding just a self-signed root. The
// root still counts as considered, so the final line says 1 for it and 0 for the empty chain, and
// the self-signed line appears once or not at all.
TEST(RevocationCollect, NoCertificateToAskFor) {
  const auto root = make_root("Deneme Kok");
  struct Row {
    std::vector<Bytes> chain;
    std::string final_count;
    std::size_t self_signed_lines;
  };
  for (const Row& row : {Row{{}, "(0 cert(s) considered)", 0}, Row{{root.der}, "(1 cert(s) considered)", 1}}) {
    const Collected c = collect(row.chain);
    EXPECT_TRUE(c.material.ocsp_responses.empty());
    EXPECT_TRUE(c.material.crls.empty());
    EXPECT_EQ(count(c.log, "is self-signed (root) — no LTV revocation needed"), row.self_signed_lines) << c.log;
    EXPECT_NE(c.log.find("FINAL — no revocation material collected for any cert in the chain " + row.final_count),
              std::string::npos)
        << c.log;
  }
}

TEST(RevocationCollect, OcspAnswerFromOpensslResponderIsKeptAndNoCrlIsFetched) {
  dravik_test::CrlServer crls;
  const auto root = make_root("Deneme OCSP Kok");
  crls.serve("/kok.crl", crl_of(root), CrlServe::Der);
  // The port comes first because of a circle: the leaf must carry the responder's URL, and the
  // responder's index must carry the leaf's serial. Choosing the port, issuing the leaf and then
  // starting the responder breaks it.
  const int port = free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const auto leaf = issue(root, "Imzaci", url, {crls.url("/kok.crl")});
  OcspResponder responder(port, root, {leaf.der});
  ASSERT_TRUE(responder.listening()) << responder.log();
  const Collected c = collect({leaf.der, root.der});
  ASSERT_EQ(c.material.ocsp_responses.size(), 1u) << c.log << responder.log();
  EXPECT_TRUE(c.material.crls.empty());
  // The CRL is really served and could be downloaded, so a count of zero shows that a kept OCSP
  // answer stops the fallback for this certificate.
  EXPECT_EQ(crls.requests("/kok.crl"), 0u);
  EXPECT_NE(c.log.find("zincir[0] OCSP ok via " + url), std::string::npos) << c.log;

  dravik_test::TempDir dir;
  dravik_test::write_file(dir / "resp.der", as_text(c.material.ocsp_responses[0]));
  // With -noverify the responder's signature is not checked, so exit code 0 speaks for the
  // structure of the stored bytes, and the two strings below for the status.
  const auto text = dravik_test::run_command({"openssl", "ocsp", "-respin", (dir / "resp.der").string(), "-resp_text", "-noverify"});
  EXPECT_EQ(text.exit_code, 0) << text.out;
  EXPECT_NE(text.out.find("OCSP Response Status: successful"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Cert Status: good"), std::string::npos) << text.out;
}


// The SubjectPublicKey BIT STRING of a certificate rewritten to claim one unused bit.
Bytes with_unused_key_bits(const Bytes& cert_der) {
  auto cert = x509::parse_certificate(cert_der);
  const x509::Der spki = x509::spki_der(cert->get());
  Bytes out = cert_der;
  // Finds the key structure by its exact encoding, so no offset into the certificate is assumed.
  // If it is not found, the function returns an empty buffer, which callers can test for.
  const auto at = std::search(out.begin(), out.end(), spki.begin(), spki.end());
  if (at == out.end()) return {};
  // SEQUENCE header, the AlgorithmIdentifier, then the BIT STRING header and its unused-bits octet.
  std::size_t i = static_cast<std::size_t>(at - out.begin()) + 2 + (spki[1] & 0x80 ? (spki[1] & 0x7F) : 0);
  // Steps over the AlgorithmIdentifier, whose length fits one octet for EC and RSA keys. A P-256
  // key structure starts 30 59 30 13: the first header takes 2 bytes, this step adds 2 + 19, and
  // the next adds 2 for 03 42, landing on offset 25. For RSA-2048 the long-form lengths take two
  // more bytes in both headers: 4 + 15 + 4 = 23.
  i += 2 + out[i + 1];
  i += 2 + (out[i + 1] & 0x80 ? (out[i + 1] & 0x7F) : 0);
  // Just this octet changes and the lengths stay the same, so the certificate still parses and
  // keeps its subject; its own signature no longer matches the altered contents.
  out[i] = 0x01;
  return out;
}

TEST(RevocationCollect, OcspRequestCarriesTheCertIdOpensslBuilds) {
  for (const bool rsa : {false, true}) {
    const auto root = dravik_test::make_ca({{"C", "TR"}, {"CN", "Deneme Kok"}}, kNow - 86400, kNow + 86400 * 365,
                                           rsa ? dravik_test::make_rsa_key(2048) : nullptr);
    const auto leaf = issue(root, "Imzaci", "", {});
    auto r = x509::parse_certificate(root.der);
    auto l = x509::parse_certificate(leaf.der);
    const auto ours = pades::ocsp_request_build(l->get(), r->get());
    ASSERT_TRUE(ours.has_value());
    dravik_test::TempDir dir;
    dravik_test::write_file(dir / "ca.pem", dravik_test::to_pem(root.der));
    dravik_test::write_file(dir / "leaf.pem", dravik_test::to_pem(leaf.der));
    dravik_test::write_file(dir / "ours.der", as_text(*ours));
    // The comparison needs -no_nonce: openssl's nonce is random and would make its request differ
    // from run to run.
    ASSERT_EQ(dravik_test::run_command({"openssl", "ocsp", "-issuer", (dir / "ca.pem").string(), "-cert",
                                        (dir / "leaf.pem").string(), "-no_nonce", "-reqout",
                                        (dir / "theirs.der").string()})
                  .exit_code,
              0);
    const auto ours_text = dravik_test::run_command({"openssl", "ocsp", "-reqin", (dir / "ours.der").string(), "-req_text"});
    const auto theirs_text =
        dravik_test::run_command({"openssl", "ocsp", "-reqin", (dir / "theirs.der").string(), "-req_text"});
    EXPECT_EQ(ours_text.exit_code, 0);
    // Guards the comparison after it: two empty outputs would be equal as well.
    EXPECT_NE(ours_text.out.find("Issuer Name Hash:"), std::string::npos) << ours_text.out;
    EXPECT_EQ(ours_text.out, theirs_text.out) << (rsa ? "RSA issuer" : "EC issuer");
    EXPECT_EQ(as_text(*ours), dravik_test::read_file(dir / "theirs.der"));

    auto odd = x509::parse_certificate(with_unused_key_bits(root.der));
    ASSERT_TRUE(odd.has_value());
    EXPECT_FALSE(pades::ocsp_request_build(l->get(), odd->get()).has_value());
  }
}

TEST(RevocationCollect, IssuerKeyWithUnusedBitsGetsNoOcspRequest) {
  dravik_test::CrlServer crls;
  const auto root = make_root("Deneme Kok");
  const Bytes root_crl = crl_of(root);
  crls.serve("/kok.crl", root_crl, CrlServe::Der);
  // Nothing listens there: a request sent would show as a failed fetch in the log.
  const std::string ocsp = "http://127.0.0.1:" + std::to_string(dravik_test::held_port()) + "/";
  const auto leaf = issue(root, "Imzaci", ocsp, {crls.url("/kok.crl")});
  // The leaf is issued by the real root, and then the chain's copy of that root is altered. Its
  // subject is unchanged, so it is still recognised as the leaf's issuer, and the log reports a
  // request that could not be built, not an absent issuer.
  const Bytes odd_root = with_unused_key_bits(root.der);
  ASSERT_FALSE(odd_root.empty());
  const Collected c = collect({leaf.der, odd_root});
  EXPECT_NE(c.log.find("zincir[0] has an AIA OCSP URL but the request could not be built (issuer SPKI/serial encode "
                       "failed) — falling back to CRL"),
            std::string::npos)
      << c.log;
  EXPECT_EQ(c.log.find("OCSP fetch from"), std::string::npos) << c.log;
  EXPECT_TRUE(c.material.ocsp_responses.empty());
  ASSERT_EQ(c.material.crls.size(), 1u);
  EXPECT_EQ(c.material.crls[0], root_crl);
  EXPECT_EQ(crls.requests("/kok.crl"), 1u);
}

TEST(RevocationCollect, HttpsResponderIsOneAttemptThenTheCrls) {
  dravik_test::CrlServer crls;
  const auto root = make_root("Deneme Kok");
  const Bytes root_crl = crl_of(root);
  crls.serve("/kok.crl", root_crl, CrlServe::Der);
  // Nothing listens there: the one attempt fails at once.
  const std::string ocsp = "https://127.0.0.1:" + std::to_string(dravik_test::held_port()) + "/ocsp";
  const auto leaf = issue(root, "Imzaci", ocsp, {crls.url("/kok.crl")});
  const Collected c = collect({leaf.der, root.der});
  // The count must be exactly 1: a responder that cannot be reached over https is logged once, and
  // then the collector turns to the leaf's distribution point.
  EXPECT_EQ(count(c.log, "zincir[0] OCSP fetch from " + ocsp + " failed: Transport("), 1u) << c.log;
  EXPECT_TRUE(c.material.ocsp_responses.empty());
  ASSERT_EQ(c.material.crls.size(), 1u);
  EXPECT_EQ(c.material.crls[0], root_crl);
  EXPECT_NE(c.log.find("zincir[0] CRL ok via " + crls.url("/kok.crl")), std::string::npos) << c.log;
}

TEST(RevocationCollect, FirstFourDistributionPointsInEveryForm) {
  dravik_test::CrlServer crls;
  const auto root = make_root("Deneme Kok");
  const auto other = make_root("Baska Kok");
  // Two issuers give two distinguishable buffers, so the stored order shows which URLs
  // contributed: root_crl from /a.pem, then other_crl from /d.der. It also pins that a CRL is kept
  // even though its issuer is not the leaf's.
  const Bytes root_crl = crl_of(root), other_crl = crl_of(other);
  crls.serve("/a.pem", root_crl, CrlServe::Pem);
  crls.serve("/b.html", root_crl, CrlServe::Html);
  crls.serve("/c.slow", root_crl, CrlServe::Slow);
  crls.serve("/d.der", other_crl, CrlServe::Der);
  crls.serve("/e.der", root_crl, CrlServe::Der);
  const auto leaf = issue(root, "Imzaci", "",
                          {crls.url("/a.pem"), crls.url("/b.html"), crls.url("/c.slow"), crls.url("/d.der"),
                           crls.url("/e.der")});
  const Collected c = collect({leaf.der, root.der}, std::chrono::seconds(3));
  EXPECT_NE(c.log.find("zincir[0] has an issuer in the chain but no AIA OCSP URL — falling back to CRL"),
            std::string::npos)
      << c.log;
  // The PEM answer is stored as its DER, the first success does not end the loop, the fifth URL is left.
  ASSERT_EQ(c.material.crls.size(), 2u) << c.log;
  EXPECT_EQ(c.material.crls[0], root_crl);
  EXPECT_EQ(c.material.crls[1], other_crl);
  EXPECT_NE(c.log.find("CRL fetched from " + crls.url("/b.html") +
                       " but did not parse as a CertificateList (DER or PEM)"),
            std::string::npos)
      << c.log;
  EXPECT_NE(c.log.find("CRL fetch from " + crls.url("/c.slow") + " failed: Transport("), std::string::npos) << c.log;
  EXPECT_EQ(crls.requests("/a.pem"), 1u);
  EXPECT_EQ(crls.requests("/b.html"), 1u);
  // A transport failure is repeated up to three requests, while the HTML page is asked for once:
  // it was delivered, and failing to parse does not cause another try. The three requests still
  // use just one of the four URL places.
  EXPECT_EQ(crls.requests("/c.slow"), 3u);
  EXPECT_EQ(crls.requests("/d.der"), 1u);
  EXPECT_EQ(crls.requests("/e.der"), 0u);
}

TEST(RevocationCollect, SharedUrlIsDownloadedOnceAndAFailedOneIsTriedAgain) {
  dravik_test::CrlServer crls;
  const auto root = make_root("Deneme Kok");
  const Bytes shared = crl_of(root);
  crls.serve("/shared.crl", shared, CrlServe::Der);
  crls.serve_raw("/ocsp", {0x30, 0x03, 0x0A, 0x01, 0x03}, "application/ocsp-response");
  // The intermediate names a responder, but without its issuer no request can be built for it.
  const auto inter = issue(root, "Ara CA", crls.url("/ocsp"), {crls.url("/shared.crl"), crls.url("/yok.crl")}, true);
  // The leaf names the same two CRL URLs as the intermediate but has no authorityInfoAccess, so
  // both certificates reach the CRL step: the leaf for want of an OCSP URL, the intermediate for
  // want of its issuer.
  const auto leaf = dravik_test::issue(inter, [&] {
    dravik_test::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Imzaci"}};
    spec.not_before = kNow - 3600;
    spec.not_after = kNow + 86400;
    spec.extensions = dravik_test::leaf_extensions();
    spec.extensions.push_back({"crlDistributionPoints", "URI:" + crls.url("/shared.crl") + ",URI:" + crls.url("/yok.crl")});
    return spec;
  }());
  // The root is not given: the intermediate's issuer is not in the chain.
  const Collected c = collect({leaf.der, inter.der});
  EXPECT_NE(c.log.find("zincir[1] issuer not present in the collected chain (root-less token?) — OCSP skipped, falling "
                       "back to CRL"),
            std::string::npos)
      << c.log;
  EXPECT_EQ(crls.requests("/ocsp"), 0u);
  EXPECT_TRUE(c.material.ocsp_responses.empty());
  // Both certificates name /shared.crl, yet it yields one stored entry from one request: the
  // second certificate neither downloads nor stores it again.
  ASSERT_EQ(c.material.crls.size(), 1u);
  EXPECT_EQ(c.material.crls[0], shared);
  EXPECT_EQ(crls.requests("/shared.crl"), 1u);
  EXPECT_EQ(crls.requests("/yok.crl"), 6u);  // three tries for each certificate
  // The log has one failure line per certificate, not per request: 2 lines for 6 requests. A
  // failed URL is not remembered as done, so the second certificate tries it afresh.
  EXPECT_EQ(count(c.log, "CRL fetch from " + crls.url("/yok.crl") + " failed: Transport(\"crl status 404 Not Found\")"),
            2u)
      << c.log;
}

// Five certificates with four URLs each plus one OCSP URL offer 21 attempts, five more than the
// limit. The CRLs are served normally, so what stops the run is the budget.
TEST(RevocationCollect, SixteenAttemptsThenBothWarnings) {
  dravik_test::CrlServer crls;
  const auto root = make_root("Deneme Kok");
  // One buffer is served under 20 paths, and 15 equal copies are expected back: entries are told
  // apart by URL, not by content.
  const Bytes crl = crl_of(root);
  std::vector<Bytes> chain;
  for (int cert = 0; cert < 5; ++cert) {
    std::vector<std::string> urls;
    for (int u = 0; u < 4; ++u) {
      const std::string path = "/c" + std::to_string(cert) + "-" + std::to_string(u) + ".crl";
      crls.serve(path, crl, CrlServe::Der);
      urls.push_back(crls.url(path));
    }
    // The first certificate's responder is refused before any traffic and still counts one attempt.
    chain.push_back(issue(root, "Imzaci " + std::to_string(cert), cert == 0 ? "ldap://127.0.0.1/ocsp" : "", urls).der);
  }
  // The root takes index 5. Being self-signed, it would be logged as such if reached, so the
  // absence of zincir[5] from the log shows that the run stopped at zincir[4].
  chain.push_back(root.der);
  const Collected c = collect(chain);
  EXPECT_NE(c.log.find("zincir[0] OCSP fetch from ldap://127.0.0.1/ocsp failed: NoEndpoint"), std::string::npos) << c.log;
  // 1 + 4 + 4 + 4 + 3 = 16 attempts.
  EXPECT_EQ(c.material.crls.size(), 15u) << c.log;
  // Certificates 0 to 2 use 5 + 4 + 4 = 13 attempts, so c3-0, c3-1 and c3-2 are the 14th to 16th.
  // c3-3 meets the stop inside the CRL loop, and c4-0 belongs to a certificate that was not
  // started, which gives the two different warnings.
  EXPECT_EQ(crls.requests("/c3-2.crl"), 1u);
  EXPECT_EQ(crls.requests("/c3-3.crl"), 0u);
  EXPECT_EQ(crls.requests("/c4-0.crl"), 0u);
  EXPECT_NE(c.log.find("MAX_FETCH_ATTEMPTS reached mid-CRL-loop for zincir[3]"), std::string::npos) << c.log;
  EXPECT_NE(c.log.find("MAX_FETCH_ATTEMPTS (16) reached — zincir[4] and any remaining chain certs were not attempted"),
            std::string::npos)
      << c.log;
  EXPECT_EQ(c.log.find("zincir[5]"), std::string::npos) << c.log;
}

// What matters for falling back is whether the body parses as an OCSP response, not whether it
// reports success. tryLater is kept as it came and suppresses the CRL fetch; the HTML page is
// dropped and the CRL is fetched instead.
TEST(RevocationCollect, OcspBodyDecidesWhetherTheCrlsAreAsked) {
  const auto root = make_root("Deneme Kok");
  struct Row {
    std::string name;
    Bytes body;
    bool kept;
  };
  // OCSPResponse { responseStatus tryLater }: well formed, not successful.
  const Bytes try_later = {0x30, 0x03, 0x0A, 0x01, 0x03};
  for (const Row& row : {Row{"tryLater answer", try_later, true}, Row{"an HTML page", dravik_test::to_bytes("<html>hata</html>"), false}}) {
    dravik_test::CrlServer server;
    const Bytes root_crl = crl_of(root);
    server.serve("/kok.crl", root_crl, CrlServe::Der);
    server.serve_raw("/ocsp", row.body, "application/ocsp-response");
    const auto leaf = issue(root, "Imzaci", server.url("/ocsp"), {server.url("/kok.crl")});
    const Collected c = collect({leaf.der, root.der});
    EXPECT_EQ(server.requests("/ocsp"), 1u) << row.name;
    if (row.kept) {
      ASSERT_EQ(c.material.ocsp_responses.size(), 1u) << row.name << c.log;
      EXPECT_EQ(c.material.ocsp_responses[0], row.body);
      EXPECT_TRUE(c.material.crls.empty()) << row.name;
      EXPECT_EQ(server.requests("/kok.crl"), 0u) << row.name;
      dravik_test::TempDir dir;
      dravik_test::write_file(dir / "resp.der", as_text(c.material.ocsp_responses[0]));
      // openssl reads the stored body and reports the responder's status (on standard error).
      const auto text = dravik_test::run_command(
          {"sh", "-c", "openssl ocsp -respin " + (dir / "resp.der").string() + " -resp_text 2>&1"});
      EXPECT_NE(text.out.find("Responder Error: trylater (3)"), std::string::npos) << text.out;
    } else {
      EXPECT_TRUE(c.material.ocsp_responses.empty()) << row.name;
      EXPECT_NE(c.log.find("zincir[0] OCSP response from " + server.url("/ocsp") +
                           " did not parse as OCSPResponse/BasicOCSPResponse"),
                std::string::npos)
          << c.log;
      ASSERT_EQ(c.material.crls.size(), 1u) << row.name;
      EXPECT_EQ(c.material.crls[0], root_crl);
    }
  }
}

TEST(RevocationCollect, CertificateReaders) {
  const auto root = make_root("Deneme Kok");
  dravik_test::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Imzaci"}};
  spec.not_before = kNow - 3600;
  spec.not_after = kNow + 86400;
  spec.extensions = dravik_test::leaf_extensions();
  spec.extensions.push_back(
      {"authorityInfoAccess", "caIssuers;URI:http://ca.test/kok.crt,OCSP;URI:http://ocsp.test/1,OCSP;URI:http://ocsp.test/2"});
  spec.extensions.push_back({"crlDistributionPoints", "URI:http://crl.test/a,URI:http://crl.test/a,URI:http://crl.test/b"});
  const auto leaf = dravik_test::issue(root, spec);
  auto l = x509::parse_certificate(leaf.der);
  auto r = x509::parse_certificate(root.der);
  // The caIssuers entry comes first in the extension but is passed over; of the two OCSP entries
  // the first is returned.
  EXPECT_EQ(pades::cert_aia_urls(l->get()), std::optional<std::string>("http://ocsp.test/1"));
  // The repeated URL stays in the list, in certificate order. Avoiding a second download is the
  // collector's work, as the shared-URL test shows.
  EXPECT_EQ(pades::cert_crl_urls(l->get()),
            (std::vector<std::string>{"http://crl.test/a", "http://crl.test/a", "http://crl.test/b"}));
  EXPECT_EQ(pades::cert_aia_urls(r->get()), std::nullopt);
  EXPECT_TRUE(pades::cert_crl_urls(r->get()).empty());

  const Bytes crl = crl_of(root);
  // A response about the leaf, well-formed DER of another type. Below it shows that crl_parses
  // does more than check for DER.
  dravik_test::OcspSpec ocsp;
  ocsp.produced_at = kNow;
  dravik_test::OcspSingleSpec single;
  single.serial = dravik_test::serial_of(leaf.der);
  single.issuer = &root;
  single.this_update = kNow;
  ocsp.singles.push_back(single);
  struct Row {
    std::string name;
    Bytes bytes;
    bool parses;
  };
  // openssl converts the same DER CRL to PEM, its default output form, so the PEM row does not
  // rest on the kit's own encoder.
  const std::string pem = [&] {
    dravik_test::TempDir dir;
    dravik_test::write_file(dir / "c.der", as_text(crl));
    return dravik_test::run_command({"openssl", "crl", "-inform", "DER", "-in", (dir / "c.der").string()}).out;
  }();
  // The last row has the right header and footer around text that is not base64, so recognising
  // the markers is not enough for a true result.
  for (const Row& row : {Row{"DER", crl, true}, Row{"PEM", Bytes(pem.begin(), pem.end()), true},
                         Row{"OCSP response", dravik_test::build_ocsp(root, ocsp), false}, Row{"empty", {}, false},
                         Row{"PEM that does not decode", dravik_test::to_bytes("-----BEGIN X509 CRL-----\n!!\n-----END X509 CRL-----\n"), false}}) {
    EXPECT_EQ(pades::crl_parses(row.bytes), row.parses) << row.name;
  }
}

}  // namespace
