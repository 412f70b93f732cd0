// Verifying one CAdES signature file of an e-Yazışma package, with the validity sentence of a signature whose
// certificate lies outside its validity period (and no trusted time says when it was signed) turned into one
// that tells whether the certificate has expired or is not yet valid today.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "verify/report.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify {

// The kinds of a package's signature files.
enum class PackageSignatureKind : std::uint8_t { Imza = 0, Muhur = 1, Paraf = 2 };

// One signature file of a package, borrowed from the package reader for the call.
struct PackageSignatureFile {
  std::span<const std::uint8_t> signature;  // the file as stored: DER, or PEM "PKCS7"/"CMS"
  std::span<const std::uint8_t> content;    // the content file it signs
  PackageSignatureKind kind = PackageSignatureKind::Imza;
};

struct PackageVerifyContext {
  std::span<const PackageSignatureFile> files;
  std::vector<x509::Der> anchors;
  std::int64_t now = 0;
  std::optional<std::vector<x509::Der>> extra_roots;  // the roots the user added, when the caller has them
};

// The report of the first signature file of `kind`, none when the package has no such file. Never fails
// beyond what the report says.
std::optional<VerifyReport> validity_at_signing_text(const PackageVerifyContext& context, PackageSignatureKind kind);

}  // namespace dravik_qes_core::verify
