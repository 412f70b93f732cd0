/*
 * Judges a candidate certificate before it is stored and packs the result into a preview.
 * read_candidate_file supplies bounded bytes from a picked file, and build_root_preview decodes
 * bytes to DER and runs the trust, refusal and warning tests on that one decoded form. A refusal
 * is a single text saying the certificate cannot be added, while warnings are a list that may hold
 * several texts at once. Nothing is written here, so the tests can be repeated freely.
 */
#include "commands/trust_root_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "asn1/oid_text.h"
#include "asn1/time.h"
#include "trust/anchors.h"
#include "trust_store/extra_roots.h"
#include "util/base64.h"
#include "x509/cert_readers.h"
#include "x509/public_key_bits.h"
#include "x509/signature_value.h"

namespace dravik_zozo_derez::commands {
namespace {

namespace trust = dravik_qes_core::trust;
namespace x509 = dravik_qes_core::x509;
namespace app_dirs = dravik_qes_core::app_dirs;
namespace ts = trust_store;

// embedded_root_kind: 0 anchor, 1 intermediate, 2 neither.
constexpr std::uint8_t kEmbeddedAnchor = 0;
constexpr std::uint8_t kEmbeddedIntermediate = 1;

constexpr std::string_view kIntermediateRefusal =
    "Bu bir ara sertifika (sertifika hizmet sağlayıcısının alt sertifikası) ve uygulamada zaten bulunuyor. Ara "
    "sertifikalar güvenilen kök olarak eklenemez, çünkü bu durumda iptal durumları denetlenemez.";
constexpr std::string_view kNotCaRefusal =
    "Bu sertifika, sertifika imzalamaya yetkili bir sertifika hizmet sağlayıcısı sertifikası değil (örneğin bir "
    "kişiye veya kuruluşa düzenlenmiş bir son kullanıcı sertifikası). Güvenilen kök olarak yalnızca bu tür "
    "sertifikalar eklenebilir.";

constexpr std::string_view kWarnNotCa = "Bu sertifika bir sertifika otoritesi (CA) sertifikası değil.";
constexpr std::string_view kWarnExpired = "Bu sertifikanın geçerlilik süresi dolmuş.";
constexpr std::string_view kWarnShortRsa = "Bu sertifikanın RSA anahtarı 2048 bitten kısa.";
constexpr std::string_view kWarnSha1 = "Bu sertifika SHA-1 ile imzalanmış.";
// A CA whose issuer is another certificate: trusting it as a root stops every chain at it, so the authority above
// it and that authority's revocation of it are never examined.
constexpr std::string_view kWarnIntermediate =
    "Bu sertifika bir kök değil, başka bir sertifika otoritesinin verdiği bir ara sertifika. Güvenilen kök olarak "
    "eklenirse, onu veren kök ve bu sertifikanın iptal durumu denetlenmeden verdiği her imzaya güvenilir.";

// Compares the dotted OID of the signature algorithm with a fixed list. An algorithm that cannot
// be read counts as not SHA-1 and so gives no warning.
bool is_sha1_signature(const X509* cert) {
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, cert);
  if (!alg) return false;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  if (!obj) return false;
  const std::string oid = dravik_qes_core::asn1::oid_dotted(obj);
  return oid == "1.2.840.113549.1.1.5" || oid == "1.3.14.3.2.29" || oid == "1.2.840.10045.4.1" ||
         oid == "1.2.840.10040.4.3";
}

}  // namespace

// The order matters: a built-in anchor passes without the CA test, and a built-in intermediate is
// refused before that test could accept it as a CA.
std::optional<std::string> root_refusal_reason(std::span<const std::uint8_t> der) {
  const std::uint8_t kind = trust::embedded_root_kind(der);
  if (kind == kEmbeddedAnchor) return std::nullopt;
  if (kind == kEmbeddedIntermediate) return std::string(kIntermediateRefusal);
  if (trust::is_ca_certificate(der)) return std::nullopt;
  return std::string(kNotCaRefusal);
}

// Compares SHA-256 digests first, then falls back to the embedded kind, which also recognises a
// copy of an anchor whose bytes differ. Root files that are present but not approved do not count.
bool root_already_trusted(std::span<const std::uint8_t> der) {
  std::set<std::string> known;
  for (const auto& anchor : trust::embedded_anchor_set()) {
    known.insert(app_dirs::sha256_hex(std::span<const std::uint8_t>(anchor)));
  }
  if (auto folder = app_dirs::trusted_roots_dir()) {
    for (const auto& root : ts::load_extra_roots(*folder).approved) {
      known.insert(app_dirs::sha256_hex(std::span<const std::uint8_t>(root.der)));
    }
  }
  if (known.contains(app_dirs::sha256_hex(der))) return true;
  return trust::embedded_root_kind(der) == kEmbeddedAnchor;
}

// Bytes that do not parse give an empty list, so an empty result alone does not show that the
// certificate is sound.
std::vector<std::string> root_warnings(std::span<const std::uint8_t> der, std::int64_t now) {
  std::vector<std::string> out;
  auto cert = x509::parse_certificate(der);
  if (!cert) return out;
  const X509* c = cert->get();
  auto bc = x509::basic_constraints(c);
  if (!bc || !bc->ca) out.emplace_back(kWarnNotCa);
  // The last valid second still counts as valid: with not_after equal to now there is no warning,
  // one second later there is. A date that cannot be read gives none either.
  if (auto not_after = dravik_qes_core::asn1::asn1_time_unix(X509_get0_notAfter(c)); not_after && *not_after < now) {
    out.emplace_back(kWarnExpired);
  }
  if (x509::spki_algorithm_oid(c) == "1.2.840.113549.1.1.1") {
    const auto bits = x509::cert_rsa_key_bits(der);
    // A key of 2047 bits warns and one of 2048 does not. A length that could not be determined is
    // passed over silently.
    if (bits.kind == x509::RsaKeyBits::Kind::Bits && bits.bits < 2048) out.emplace_back(kWarnShortRsa);
  }
  if (is_sha1_signature(c)) out.emplace_back(kWarnSha1);
  // Needs the CA flag, so this warning and the not-a-CA one never appear together.
  if (bc && bc->ca && !x509::is_self_issued(c)) out.emplace_back(kWarnIntermediate);
  return out;
}

std::vector<std::string> root_warnings(std::span<const std::uint8_t> der) {
  return root_warnings(der, static_cast<std::int64_t>(std::time(nullptr)));
}

// Everything below works on the decoded DER rather than the input, so the PEM and DER forms of one
// certificate give the same digest. A refused certificate still gets a full preview, with the
// reason in refusal.
std::expected<ts::TrustRootPreview, std::string> build_root_preview(std::span<const std::uint8_t> bytes) {
  auto der = trust::pem_to_der(bytes);
  if (!der || !trust::cert_der_parses(*der)) return std::unexpected(std::string(kNotACertificateText));
  ts::TrustRootPreview p;
  p.sha256 = app_dirs::sha256_hex(std::span<const std::uint8_t>(*der));
  p.already_trusted = root_already_trusted(*der);
  p.refusal = root_refusal_reason(*der);
  // The candidate has no file in the roots folder yet, hence no file name.
  const ts::TrustRootInfo info = ts::trust_root_info_build(*der, std::nullopt);
  p.subject_cn = info.subject_cn;
  p.issuer_cn = info.issuer_cn;
  p.not_after = info.not_after;
  p.der_b64 = dravik_qes_core::util::base64_encode(*der);
  p.warnings = root_warnings(*der);
  return p;
}

std::expected<std::vector<std::uint8_t>, std::string> read_candidate_file(const std::filesystem::path& path) {
  const auto unreadable = [] { return std::unexpected(std::string(kFileUnreadableText)); };
  // O_NONBLOCK: a FIFO must not hold the task at the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return unreadable();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Checks the open descriptor, not the path, so the file tested is the file read even if the path
  // is replaced meanwhile. This is also where a FIFO that opened without waiting is turned away.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return unreadable();
  // The spare byte tells a full file from one that is too long: 262144 bytes leave one slot free
  // and pass, while a file of 262145 or more fills the buffer and is refused without reading
  // further.
  std::vector<std::uint8_t> out(kCandidateLimit + 1);
  std::size_t used = 0;
  while (used < out.size()) {
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the loop tries again at the same offset.
      if (errno == EINTR) continue;
      return unreadable();
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kCandidateLimit) return std::unexpected(std::string(kTooLargeText));
  out.resize(used);
  return out;
}

}  // namespace dravik_zozo_derez::commands
