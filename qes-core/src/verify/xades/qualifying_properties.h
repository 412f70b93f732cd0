// The XAdES properties of one ds:Signature the verifier needs: its QualifyingProperties, whether a certificate is
// the one its signed properties name, and the MIME types its DataObjectFormat elements declare. Every lookup is
// bounded and tied to this signature, so a wrapped or duplicated property block binds nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "verify/xades/scope.h"

namespace dravik_qes_core::verify::xades {

enum class SigningCertBinding : std::uint8_t { Bound = 0, BoundBySha1 = 1, NotBound = 2, NoQualifyingProperties = 3 };

inline constexpr std::size_t kMaxQualifyingProperties = 4;
inline constexpr std::size_t kMaxSignedProperties = 4;
inline constexpr std::size_t kMaxSignedSignatureProperties = 4;
inline constexpr std::size_t kMaxSigningCertificates = 4;
inline constexpr std::size_t kMaxCertElements = 16;

inline constexpr std::string_view kDsigNs = "http://www.w3.org/2000/09/xmldsig#";

// A direct child of the signature that is a ds:Object (local name and namespace both tested).
bool is_signature_object(const SignatureScope& scope, const XmlElement& child);

// The one ETSI QualifyingProperties of the signature's ds:Objects, or nothing.
const XmlElement* signature_qualifying_properties(const SignatureScope& scope);

// The path from the root down to `qualifying` (included), which lies in a ds:Object child of the signature.
tree::ElementPath qualifying_properties_path(const SignatureScope& scope, const XmlElement& qualifying);

SigningCertBinding signing_certificate_binding(const SignatureScope& scope, std::span<const std::uint8_t> cert_der);

struct DataObjectFormatEntry {
  std::string uri;  // the URI of the Reference named by ObjectReference; empty when that Reference has none
  std::string mime_type;
  bool application_data = false;  // that Reference's data is the application's (xmldsig::is_application_data_reference)
};
std::vector<DataObjectFormatEntry> data_object_formats(const XmlElement& signature,
                                                       std::span<const XmlElement* const> references);

}  // namespace dravik_qes_core::verify::xades
