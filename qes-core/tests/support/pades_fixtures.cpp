/*
 * Makes signer keys, certificates, raw signatures and PDF texts in memory, and runs outside
 * commands under a time limit. make_signer and certify_public_key each create a new P-256 CA key,
 * self-sign a CA certificate with it and let it issue the leaf through make_cert; self_signed_cert
 * builds its own certificate because it needs hold of the signing context. The PDF fixtures are
 * lists of object texts handed to build_pdf, which works out the cross-reference offsets. The
 * functions here keep no state between calls.
 */
#include "kit/wait_until.h"
#include "support/pades_fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace dravik_test {

namespace {

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

Bytes der_of(X509* cert) {
  unsigned char* out = nullptr;
  int len = i2d_X509(cert, &out);
  Bytes b(out, out + len);
  OPENSSL_free(out);
  return b;
}

// A null `issuer` makes the certificate self-issued; `issuer_key` must then be the subject's own
// key for the signature to verify. The caller frees the result with X509_free.
X509* make_cert(EVP_PKEY* subject_key, EVP_PKEY* issuer_key, X509* issuer, const std::string& cn, bool ca,
                long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("TR"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  // X509_add_ext stores a copy, hence the free straight after; -1 appends, so extensions keep the
  // order of the calls.
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_key_usage, "critical,digitalSignature,nonRepudiation");
  }
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

}  // namespace

Pkey generate_key(TestKey kind) {
  switch (kind) {
    case TestKey::Rsa2048: return Pkey(EVP_RSA_gen(2048));
    case TestKey::Rsa1024: return Pkey(EVP_RSA_gen(1024));
    case TestKey::P256: return Pkey(EVP_EC_gen("P-256"));
    case TestKey::P384: return Pkey(EVP_EC_gen("P-384"));
    case TestKey::P521: return Pkey(EVP_EC_gen("P-521"));
  }
  return nullptr;
}

Pkey generate_rsa_pss_key(int bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA_PSS, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

// The CA key is dropped on return, so nothing more can be issued under this CA, and two signers
// have different CAs although the CA names match.
TestSigner make_signer(TestKey kind, const std::string& common_name) {
  Pkey ca_key = generate_key(TestKey::P256);
  X509* ca = make_cert(ca_key.get(), ca_key.get(), nullptr, "Dravik Test CA", true, 1);
  TestSigner s;
  s.key = generate_key(kind);
  X509* leaf = make_cert(s.key.get(), ca_key.get(), ca, common_name, false, 0x1234567);
  s.cert_der = der_of(leaf);
  s.ca_der = der_of(ca);
  s.ca_pem = pem_of(ca);
  s.cert_pem = pem_of(leaf);
  X509_free(leaf);
  X509_free(ca);
  return s;
}

TestSigner certify_public_key(const Bytes& spki_der, const std::string& common_name) {
  const unsigned char* p = spki_der.data();
  Pkey pub(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())));
  if (!pub) throw std::runtime_error("not a SubjectPublicKeyInfo");
  Pkey ca_key = generate_key(TestKey::P256);
  X509* ca = make_cert(ca_key.get(), ca_key.get(), nullptr, "Dravik Test CA", true, 1);
  X509* leaf = make_cert(pub.get(), ca_key.get(), ca, common_name, false, 0x7654321);
  TestSigner s;
  s.cert_der = der_of(leaf);
  s.ca_der = der_of(ca);
  s.ca_pem = pem_of(ca);
  s.cert_pem = pem_of(leaf);
  X509_free(leaf);
  X509_free(ca);
  return s;
}

Bytes self_signed_cert(EVP_PKEY* key, const std::string& common_name, bool pss) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // X509_sign offers no place to choose the padding, so the context is set up by hand. `pctx`
  // belongs to `mctx`, is usable only after the init, and is freed with it.
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // Ed25519 does its own hashing, and OpenSSL wants a null digest for it.
  bool ed = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
  EVP_DigestSignInit(mctx, &pctx, ed ? nullptr : EVP_sha256(), nullptr, key);
  if (pss) EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
  X509_sign_ctx(cert, mctx);
  EVP_MD_CTX_free(mctx);
  Bytes out = der_of(cert);
  X509_free(cert);
  return out;
}

// Takes a finished digest and does not hash it again. RSA-PSS keys have another base id than
// EVP_PKEY_RSA, so they skip the RSA block, as EC keys do.
Bytes sign_digest(EVP_PKEY* key, const Bytes& digest, bool without_null) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  Bytes tbs = digest;
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    const EVP_MD* md = digest.size() == 32 ? EVP_sha256() : digest.size() == 48 ? EVP_sha384() : EVP_sha512();
    if (without_null) {
      // The DigestInfo without NULL parameters, padded by hand through the raw operation.
      static const unsigned char p256[] = {0x30, 0x2f, 0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                           0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};
      tbs.assign(p256, p256 + sizeof p256);
      tbs.insert(tbs.end(), digest.begin(), digest.end());
    } else {
      // Knowing the digest type, OpenSSL wraps the digest in a DigestInfo itself; in the other
      // branch none is set, so it pads `tbs` just as given.
      EVP_PKEY_CTX_set_signature_md(ctx, md);
    }
  }
  // The first call only asks for the largest size; the second sets the real one, which for a DER
  // ECDSA signature can be shorter, hence the resize.
  std::size_t len = 0;
  EVP_PKEY_sign(ctx, nullptr, &len, tbs.data(), tbs.size());
  Bytes sig(len);
  if (EVP_PKEY_sign(ctx, sig.data(), &len, tbs.data(), tbs.size()) != 1) throw std::runtime_error("sign failed");
  sig.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return sig;
}

std::string build_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra,
                      const std::string& header) {
  std::string out = header;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the object number: with the 15-byte
    // default header, object 1 is at offset 15.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  // Entry 0 is the head of the free list and counts too: six objects give `0 7` here and /Size 7
  // in the trailer.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char buf[32];
    // An entry must be exactly 20 bytes, as readers find entry n by multiplying; offset 15 becomes
    // `0000000015 00000 n `, then the newline.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer_extra + " >>\n";
  out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

namespace {
// /Length counts `body` alone, not the newline before endstream: the text Form gives 35. The text
// goes in unescaped, so it must not hold a backslash or an unpaired parenthesis.
std::string content_stream(const std::string& text) {
  std::string body = "BT /F1 24 Tf 72 720 Td (" + text + ") Tj ET";
  return "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
}
}  // namespace

// References such as 4 0 R rest on the place in the list, counted from 1; moving or inserting an
// object means renumbering them.
std::string one_page_pdf() {
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      content_stream("Hello Dravik"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Producer (Dravik fixture) /Title (Bir belge) >>",
  }, " /Info 6 0 R");
}

std::string rotated_page_pdf(int rotate) {
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      content_stream("Page one"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Rotate " + std::to_string(rotate) +
          " /Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>",
      content_stream("Page two"),
  });
}

// Object 7 is field and widget in one, reached both from the page's /Annots and from /Fields,
// which is itself an indirect array, object 8.
std::string acroform_pdf() {
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R /Lang (tr-TR) >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
      "/Annots [7 0 R] >>",
      content_stream("Form"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Fields 8 0 R /DA (/Helv 0 Tf 0 g) >>",
      "<< /FT /Tx /T (Ad Soyad) /V <FEFF0041> /Type /Annot /Subtype /Widget /Rect [100 100 300 130] /P 3 0 R >>",
      "[7 0 R]",
  });
}

// The `timeout` program enforces the limit; with the GNU one, exit code 124 means the time ran
// out. If the pipe cannot be made, the default Run comes back, exit code -1.
Run run_with_deadline(const std::vector<std::string>& argv, int seconds) {
  std::vector<std::string> full{"timeout", std::to_string(seconds)};
  full.insert(full.end(), argv.begin(), argv.end());
  int out[2];
  // Close-on-exec shuts both original ends in the new program, while the copies dup2 makes on 1
  // and 2 stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = dravik_test::fork_when_settled();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Reading to the end comes before waitpid: a child that filled the pipe would otherwise block
  // while this side waited for it to exit.
  Run r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal gives -1; 127 also comes from the child above when `timeout` itself cannot
  // be started.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::filesystem::path put_file(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  auto p = dir / name;
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
  return p;
}

std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace dravik_test
