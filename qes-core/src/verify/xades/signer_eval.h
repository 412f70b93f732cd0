// The signer of a XAdES signature whose structure and signing certificate held: chain and trust, revocation of
// the signer and of the intermediate certificates from the evidence the signature carries, the timestamps'
// effect, the Turkish note, the verdict fields and the level; and the content checks of the data it declares.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

#include "verify/report.h"
#include "verify/xades/long_term.h"
#include "verify/xades/scope.h"

namespace dravik_qes_core::verify::xades {

// The bytes an external Reference URI names, or nothing.
using ContentResolver = std::function<std::optional<std::span<const std::uint8_t>>(std::string_view uri)>;

struct XadesTrust {
  std::vector<x509::Der> anchors;  // embedded anchors and the caller's extra roots
  std::int64_t now = 0;
  // The product's own PKI; the caller's choice (the built-in list by default).
  std::vector<x509::Der> own_pki;
};

inline constexpr std::string_view kOwnPkiSentence =
    "Güven, Dravik'nın kurumsal mühür kökünden (özel PKI) gelir; BTK ESHS veya AB güven listesi kaynaklı değildir";
inline constexpr std::size_t kMaxInspectedDescriptions = 64;

SignatureReport evaluate_xades_signer(const X509* signer, const SignatureScope& scope,
                                      const XadesUnsignedProperties& props, const TimestampResults& timestamps,
                                      const XadesTrust& trust);

void xades_content_checks(SignatureReport& report, const XmlElement& signature,
                          std::span<const std::uint8_t> document, const ContentResolver& resolver);

}  // namespace dravik_qes_core::verify::xades
