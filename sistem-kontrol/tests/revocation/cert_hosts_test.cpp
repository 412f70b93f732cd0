// The revocation hosts of card certificates made by python3-cryptography, against what `openssl x509`
// reads from the same certificates, filtered by the probe URL rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/command_output.h"
#include "revocation/cert_hosts.h"
#include "revocation/known_ca.h"
#include "text/lower_root.h"
#include "url/probe_policy.h"

namespace {

namespace fs = std::filesystem;
using namespace dravik_sistem_kontrol::revocation;
namespace real = dravik_sistem_kontrol::real;

std::string q(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> lines_of(const std::string& command) {
  auto out = dravik_test::command_output_lines(command);
  if (!out || out->status != 0) return {};
  return out->lines;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// What openssl reads: the first OCSP URI, then the first two CRL URIs; none for a CA or an unreadable file.
std::vector<std::string> oracle_urls(const fs::path& der) {
  const auto bc = lines_of("openssl x509 -inform DER -noout -ext basicConstraints -in " + q(der.string()) + " 2>/dev/null");
  for (const auto& l : bc) {
    if (l.find("CA:TRUE") != std::string::npos) return {};
  }
  const auto ext = lines_of("openssl x509 -inform DER -noout -ext authorityInfoAccess,crlDistributionPoints -in " +
                            q(der.string()) + " 2>/dev/null");
  std::vector<std::string> ocsp;
  std::vector<std::string> crl;
  bool in_crl = false;
  for (const auto& raw : ext) {
    const std::string l = trimmed(raw);
    if (l.starts_with("Authority Information Access")) in_crl = false;
    if (l.starts_with("X509v3 CRL Distribution Points")) in_crl = true;
    if (l.starts_with("OCSP - URI:")) ocsp.push_back(l.substr(11));
    if (in_crl && l.starts_with("URI:")) crl.push_back(l.substr(4));
  }
  std::vector<std::string> urls;
  if (!ocsp.empty()) urls.push_back(ocsp.front());
  for (std::size_t i = 0; i < crl.size() && i < 2; ++i) urls.push_back(crl[i]);
  return urls;
}

TEST(CertHosts, MatchWhatOpensslReads) {
  const fs::path dir = fs::temp_directory_path() / ("dravik-rev-certs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string specs = R"([
    {"name": "a", "ocsp": ["http://OCSP.KamuSM.gov.tr/"], "crl": ["http://depo.kamusm.gov.tr/a.crl",
      "https://crl.e-tugra.com/b.crl", "http://ucuncu.kamusm.gov.tr/c.crl"]},
    {"name": "b", "ocsp": ["ldap://ldap.kamusm.gov.tr/cn=x"], "crl": ["http://127.0.0.1/x.crl",
      "http://crl.turktrust.com.tr:8080/x.crl"]},
    {"name": "c", "ocsp": ["http://kullanici@ocsp.e-guven.com/"], "crl": ["http://crl.e-guven.com/x.crl",
      "http://depo.kamusm.gov.tr/ikinci.crl"]},
    {"name": "d", "ocsp": ["http://ocsp.ornek.org/", "http://crl.e-imzatr.com/"], "crl": ["http://ocsp.kamusm.gov.tr/",
      "http://crl.ornek.org:443/y.crl"]},
    {"name": "e", "ca": true, "ocsp": ["http://ocsp.egm.gov.tr/"], "crl": ["http://crl.egm.gov.tr/z.crl"]},
    {"name": "f", "crl": ["http://crl.egm.gov.tr/z.crl", "http://[2001:db8::1]/z.crl"]}
  ])";
  const std::string script = std::string(DRAVIK_SOURCE_DIR) + "/sistem-kontrol/tests/revocation/revocation_certs.py";
  auto made = dravik_test::command_output_lines("python3 " + q(script) + " " + q(dir.string()) + " " + q(specs) + " 2>&1");
  ASSERT_TRUE(made && made->status == 0);
  std::ofstream(dir / "g.der", std::ios::binary) << "not a certificate";

  real::ListingCertificates listing;
  std::vector<std::string> want_recognised;
  std::vector<std::string> want_unrecognised;
  auto add_once = [](std::vector<std::string>& list, const std::string& h) {
    if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
  };
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
    const fs::path der = dir / (std::string(name) + ".der");
    std::ifstream in(der, std::ios::binary);
    dravik_qes_core::pkcs11::CertInfo info;
    info.der.assign(std::istreambuf_iterator<char>(in), {});
    listing.certs.push_back(info);
    std::vector<std::string> hosts;
    for (const auto& url : oracle_urls(der)) {
      auto checked = dravik_qes_core::url::probe_url_check(url);
      if (checked) add_once(hosts, dravik_qes_core::text::lower_root(*checked->url.host));
    }
    for (const auto& h : hosts) add_once(is_known_ca_host(h) ? want_recognised : want_unrecognised, h);
  }
  fs::remove_all(dir);
  ASSERT_FALSE(want_recognised.empty());
  ASSERT_FALSE(want_unrecognised.empty());

  std::vector<real::ModuleDiagnosis> diagnoses;
  diagnoses.push_back(real::ModuleDiagnosis{"/usr/lib/a.so", 0, real::ListingNoCard{}, std::nullopt});
  diagnoses.push_back(real::ModuleDiagnosis{"/usr/lib/b.so", 1, listing, std::nullopt});
  diagnoses.push_back(real::ModuleDiagnosis{"/usr/lib/c.so", 2, real::ListingFailed{"x"}, std::nullopt});
  const RevocationHosts got = revocation_hosts_from_certs(diagnoses);
  EXPECT_EQ(got.recognised, want_recognised);
  EXPECT_EQ(got.unrecognised, want_unrecognised);
  // A listing twice over names the same hosts once.
  diagnoses.push_back(diagnoses[1]);
  EXPECT_EQ(revocation_hosts_from_certs(diagnoses), got);
  EXPECT_EQ(revocation_hosts_from_certs({}), RevocationHosts{});
}

}  // namespace
