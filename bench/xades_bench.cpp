// xades-bench: enveloped XAdES documents (RSA-2048, SHA-256) of generated size, signed by `xmlsec1 --sign`,
// verified through verify_xml_signature_file beside `xmlsec1 --verify --trusted-pem` of the same file in the same
// run; prints the verdicts, our phases (map, parse, the document reference's exclusive canonical SHA-256), wall
// times and the peak resident memory of each, every verification in a child process of its own.
//   xades-bench [--sizes 1,20,200] [--dir DIR]      (sizes in MB; DIR defaults to the temp folder)
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_args.h"
#include "bench_files.h"
#include "child_run.h"
#include "util/base64.h"
#include "verify/c14n/c14n.h"
#include "verify/tree/tree_parse.h"
#include "verify/xades/verifier.h"

namespace {

namespace fs = std::filesystem;
namespace verify = dravik_qes_core::verify;
namespace xades = dravik_qes_core::verify::xades;
namespace tree = dravik_qes_core::verify::tree;
namespace c14n = dravik_qes_core::verify::c14n;
using dravik_bench::ChildRun;
using dravik_bench::Clock;
using dravik_bench::ms_since;

// Ends in '#', so it works both as the ds namespace and as a prefix: with "enveloped-signature"
// appended it becomes that transform's algorithm URI.
const std::string kDs = "http://www.w3.org/2000/09/xmldsig#";
// The template names this method for SignedInfo and for both references; phases_body times the
// same exclusive form, so a change here must be matched there.
const std::string kExc = "http://www.w3.org/2001/10/xml-exc-c14n#";
const std::string kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

// Success means exit code 0 and nothing else, which lets make_pki chain its steps with && and stop
// at the first that fails.
bool quiet_ok(const std::vector<std::string>& argv) { return dravik_bench::run_command(argv).exit_code == 0; }

// A root and a signer under it, made by the openssl command; the signer's DER for its CertDigest.
bool make_pki(const fs::path& dir) {
  const std::string d = dir.string() + "/";
  // Written first because the later `x509 -req` call reads it through -extfile when it issues the
  // signer's certificate.
  dravik_bench::write_whole_file(
      dir / "leaf.ext", "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n");
  // The order matters: the signer's request and the root's key and certificate must exist before
  // the signer is issued, and the DER copies come from the finished PEM files. xmlsec1 gets the
  // PEM forms; our verifier and the CertDigest take the DER ones.
  return quiet_ok({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "root.key", "-out",
                   d + "root.pem", "-subj", "/CN=Bench Kok", "-days", "30", "-addext",
                   "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
         quiet_ok({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "leaf.key", "-out",
                   d + "leaf.csr", "-subj", "/CN=Bench Imzaci"}) &&
         quiet_ok({"openssl", "x509", "-req", "-in", d + "leaf.csr", "-CA", d + "root.pem", "-CAkey", d + "root.key",
                   "-set_serial", "4242", "-days", "30", "-extfile", d + "leaf.ext", "-out", d + "leaf.pem"}) &&
         quiet_ok({"openssl", "x509", "-in", d + "leaf.pem", "-outform", "DER", "-out", d + "leaf.der"}) &&
         quiet_ok({"openssl", "x509", "-in", d + "root.pem", "-outform", "DER", "-out", d + "root.der"});
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string s = dravik_bench::read_whole_file(path);
  // Each char converts to uint8_t modulo 256, so a byte 0x82 held as -126 comes out as 130 again
  // and the DER is unchanged.
  return {s.begin(), s.end()};
}

// The signature template xmlsec1 fills: the whole document without the signature and the signed properties,
// whose SigningCertificateV2 names the signer by its SHA-256.
std::string signature_template(const std::vector<std::uint8_t>& leaf_der) {
  std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
  // Computed here, not left to xmlsec1: this hash sits inside SignedProperties, which the second
  // reference signs, so it has to be in place before signing.
  SHA256(leaf_der.data(), leaf_der.size(), digest.data());
  // The empty DigestValue is a slot xmlsec1 fills while signing; both references use this same
  // fragment.
  const std::string dm = "<ds:DigestMethod Algorithm=\"" + kSha256 + "\"/><ds:DigestValue/>";
  // The reference with URI "" covers the document, and its enveloped transform drops the signature
  // before canonicalization, as otherwise the digest would cover itself. The "#sp" reference
  // covers the SignedProperties. The ids "sig" and "sp" must stay equal to Target="#sig" and
  // URI="#sp".
  return "<ds:Signature xmlns:ds=\"" + kDs + "\" Id=\"sig\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" +
         kExc + "\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
         "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"" + kDs + "enveloped-signature\"/>"
         "<ds:Transform Algorithm=\"" + kExc + "\"/></ds:Transforms>" + dm + "</ds:Reference>"
         "<ds:Reference URI=\"#sp\" Type=\"http://uri.etsi.org/01903#SignedProperties\"><ds:Transforms>"
         "<ds:Transform Algorithm=\"" + kExc + "\"/></ds:Transforms>" + dm + "</ds:Reference></ds:SignedInfo>"
         "<ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo><ds:Object><xades:QualifyingProperties "
         "xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#sig\"><xades:SignedProperties Id=\"sp\">"
         "<xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime>"
         "<xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"" + kSha256 +
         "\"/><ds:DigestValue>" + dravik_qes_core::util::base64_encode(digest) +
         "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
         "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>"
         "</ds:Signature>";
}

// Records of invoice-like data, Turkish text and attributes, then the signature template; streamed to disk.
std::uint64_t generate(const fs::path& path, std::uint64_t bytes, const std::string& signature) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<b:Defter xmlns:b=\"urn:dravik:defter\" "
         "xmlns=\"urn:dravik:varsayilan\">\n";
  // Counts record bytes alone; the XML header, signature and closing tag come on top of the
  // requested size.
  std::uint64_t written = 0;
  std::uint64_t records = 0;
  std::string rec;
  // The size is tested before each record, so the total passes the target by less than one record,
  // and a target of 0 writes none.
  while (written < bytes) {
    const std::string n = std::to_string(records);
    // The record number appears as attribute, text and amount: record 7 has no="7" and a Tutar of
    // 7.50. Turkish letters take two bytes each in UTF-8, and size() counts those bytes, not
    // letters.
    rec = "  <b:Kayit no=\"" + n + "\" tur=\"fatura\"><b:Aciklama>Kayıt " + n +
          " &amp; ek: Şirket ğüşiöç ÇĞÜŞİÖ hizmet bedeli, açıklama metni burada sürer</b:Aciklama>"
          "<Tutar para=\"TRY\">" + n + ".50</Tutar></b:Kayit>\n";
    out << rec;
    written += rec.size();
    ++records;
  }
  // The signature goes in as the last child of the root element, which makes it enveloped by the
  // content it signs.
  out << signature << "\n</b:Defter>\n";
  return records;
}

// With no DTD, xmlsec1 does not know that Id is an ID attribute, so "#sp" would not resolve.
// Signing and verifying both need these arguments.
std::vector<std::string> xmlsec_ids() {
  return {"--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties"};
}

// A plain view that does not unmap on destruction; the mapping lasts until the process using it
// ends. A failed open or mapping leaves data null and size 0.
struct Mapped {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};
Mapped map_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  // An empty file ends here too, since mmap refuses a zero length. Closing the descriptor
  // beforehand does not undo a mapping that succeeded.
  if (map == MAP_FAILED) return {};
  ::madvise(map, size, MADV_SEQUENTIAL);
  return {static_cast<const std::uint8_t*>(map), size};
}

const char* verdict_name(verify::VerdictTr v) {
  switch (v) {
    case verify::VerdictTr::Gecerli:
      return "GECERLI";
    case verify::VerdictTr::Dogrulanamadi:
      return "DOGRULANAMADI";
    case verify::VerdictTr::Gecersiz:
      return "GECERSIZ";
  }
  // Reached for a value outside the three enumerators.
  return "?";
}

// The whole verification, as the desktop program's child runs it; exit 0 only for a valid signature.
int verify_body(const fs::path& file, const std::vector<std::uint8_t>& root_der) {
  const auto t0 = Clock::now();
  const Mapped m = map_file(file);
  // Mapping reads little by itself; pages are brought in as they are touched, so most of that cost
  // falls in verify_ms.
  const double map_ms = ms_since(t0);
  const xades::XadesTrust trust{{root_der}, static_cast<std::int64_t>(std::time(nullptr)), {}};
  const auto t1 = Clock::now();
  // The callback answers nullopt to whatever string it gets; both references in the template point
  // into the document itself.
  const verify::VerifyReport r = xades::verify_xml_signature_file(
      std::span(m.data, m.size), [](std::string_view) { return std::nullopt; }, trust);
  const double verify_ms = ms_since(t1);
  // Exactly one signature is required, so a second one fails the run even if the first is valid.
  // The size test also guards the [0].
  const bool ok = r.signatures.size() == 1 && r.signatures[0].verdict == verify::VerdictTr::Gecerli;
  // The strings made by value_or live until the end of this full statement, so their c_str()
  // pointers hold through the printf.
  std::printf("  ours:    map %.1f ms, verify_xml_signature_file %.1f ms, total %.1f ms: %s %s\n", map_ms, verify_ms,
              ms_since(t0), r.signatures.empty() ? "no signature" : verdict_name(r.signatures[0].verdict),
              r.signatures.empty() ? r.note.value_or("").c_str() : r.signatures[0].note.value_or("").c_str());
  return ok ? 0 : 1;
}

// The two phases that carry the cost, apart: the tree, and the enveloped reference's canonical digest.
int phases_body(const fs::path& file) {
  const Mapped m = map_file(file);
  const auto t0 = Clock::now();
  // The mapping is made before the timer starts, but the page faults of a first pass over the
  // bytes count as parse time.
  auto parsed = tree::xml_tree_parse(std::span(m.data, m.size), xades::kXmlFileNodeLimit, xades::kXmlFileMemoryBudget);
  const double parse_ms = ms_since(t0);
  if (!parsed) {
    std::printf("  phases:  parse failed: %s\n", parsed.error().c_str());
    return 1;
  }
  // Runs between the two timers, so finding the signature is charged to neither phase.
  const auto signatures = xades::find_signatures(*parsed);
  const auto t1 = Clock::now();
  c14n::DigestSink sink(c14n::DigestKind::Sha256);
  // The first signature's element is the part left out, as the enveloped transform requires; with
  // no signature found, null is passed. The digest is not compared with anything here, as this
  // function measures time.
  c14n::c14n_exclusive_document(*parsed->root, signatures.empty() ? nullptr : signatures.front().element, sink);
  sink.finish();
  std::printf("  phases:  parse %.1f ms, document exc-c14n+SHA-256 %.1f ms\n", parse_ms, ms_since(t1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes = {1, 20, 200};
  fs::path dir = fs::temp_directory_path();
  // Arguments are taken in pairs: an unknown name is skipped with its value, and a last option
  // without a value is ignored, so "--sizes 1,20 --dir" keeps the default folder.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--sizes") {
      sizes = dravik_bench::size_list(argv[i + 1]);
    } else if (a == "--dir") {
      dir = argv[i + 1];
    }
  }
  // The process id keeps parallel runs apart, and the final remove_all touches this subfolder, not
  // the DIR the user gave.
  const fs::path work = dir / ("xades-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  if (!make_pki(work)) {
    std::fprintf(stderr, "xades-bench: openssl could not make the certificates\n");
    return 2;
  }
  const std::vector<std::uint8_t> root_der = read_bytes(work / "root.der");
  // Keys and template are made once and shared by the sizes, so the documents differ in their
  // records alone.
  const std::string signature = signature_template(read_bytes(work / "leaf.der"));
  int status = 0;
  for (const auto mb : sizes) {
    const fs::path tmpl = work / ("template-" + std::to_string(mb) + "mb.xml");
    const fs::path file = work / ("signed-" + std::to_string(mb) + "mb.xml");
    // Decimal megabytes: 20 asks for 20,000,000 bytes of records.
    const auto records = generate(tmpl, mb * 1000000, signature);
    std::vector<std::string> sign = {"xmlsec1", "--sign"};
    for (const auto& a : xmlsec_ids()) sign.push_back(a);
    // xmlsec1 takes the key file followed by its certificates, separated by commas; the
    // certificate is what fills the empty X509Data.
    const std::string key_and_cert = (work / "leaf.key").string() + "," + (work / "leaf.pem").string();
    for (const std::string& a : {std::string("--privkey-pem"), key_and_cert, std::string("--output"), file.string(),
                                 tmpl.string()}) {
      sign.push_back(a);
    }
    const ChildRun signed_run = dravik_bench::run_command(sign);
    // Dropped before verification so that two copies of a large document do not stay on disk.
    fs::remove(tmpl);
    // The exists test keeps file_size from throwing when signing left no output; 0 is printed
    // then.
    std::printf("%llu MB (%llu bytes, %llu records; xmlsec1 --sign %.1f ms)\n", static_cast<unsigned long long>(mb),
                static_cast<unsigned long long>(fs::exists(file) ? fs::file_size(file) : 0),
                static_cast<unsigned long long>(records), signed_run.ms);
    if (signed_run.exit_code != 0) {
      std::printf("  xmlsec1 --sign failed\n");
      status = 1;
      // A size that cannot be signed has nothing to compare, but the remaining sizes still run and
      // the exit status stays 1.
      continue;
    }
    std::vector<std::string> check = {"xmlsec1", "--verify", "--trusted-pem", (work / "root.pem").string()};
    for (const auto& a : xmlsec_ids()) check.push_back(a);
    check.push_back(file.string());
    const ChildRun peer = dravik_bench::run_command(check);
    // The return value of verify_body becomes the exit code read below. Touched pages of the
    // mapped file count in its resident memory.
    const ChildRun ours = dravik_bench::run_body([&] { return verify_body(file, root_der); });
    // Run apart from the measured verification so its second tree adds neither time nor memory to
    // those figures. Its result is dropped, so a failed parse here does not change the status.
    dravik_bench::run_body([&] { return phases_body(file); });
    std::printf("  ours:    %.1f ms wall, peak RSS %ld KiB%s\n", ours.ms, ours.peak_kib,
                ours.exit_code == 0 ? "" : " (NOT VALID)");
    std::printf("  xmlsec1: %.1f ms wall, peak RSS %ld KiB%s\n", peer.ms, peer.peak_kib,
                peer.exit_code == 0 ? "" : " (NOT VALID)");
    // 300 ms against 200 ms prints 1.50. The targets are printed for the reader and do not affect
    // the exit status; max(1L, ...) avoids dividing by a peak of zero.
    std::printf("  time ratio %.2f (target 1.50), memory ratio %.2f (target 1.25)\n", ours.ms / peer.ms,
                static_cast<double>(ours.peak_kib) / static_cast<double>(std::max(1L, peer.peak_kib)));
    if (ours.exit_code != 0 || peer.exit_code != 0) status = 1;
    fs::remove(file);
  }
  // Also clears the private keys and whatever output a failed signing left behind.
  fs::remove_all(work);
  return status;
}
