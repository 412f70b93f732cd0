// XMLDSig algorithm and namespace URIs we accept, the transforms of a Reference and the reference outcome.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "verify/c14n/canonical_sink.h"
#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::xmldsig {

using tree::XmlElement;
using tree::XmlTree;

inline constexpr std::string_view kDsigNamespace = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr std::string_view kC14n10 = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr std::string_view kC14n10Comments = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
inline constexpr std::string_view kC14n11 = "http://www.w3.org/2006/12/xml-c14n11";
inline constexpr std::string_view kC14n11Comments = "http://www.w3.org/2006/12/xml-c14n11#WithComments";
inline constexpr std::string_view kExcC14n = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr std::string_view kExcC14nComments = "http://www.w3.org/2001/10/xml-exc-c14n#WithComments";
inline constexpr std::string_view kEnvelopedSignature = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// The ETSI namespaces of XAdES elements, in this order.
inline constexpr std::array<std::string_view, 4> kXadesNamespaces = {
    "http://uri.etsi.org/01903/v1.3.2#",
    "http://uri.etsi.org/01903/v1.1.1#",
    "http://uri.etsi.org/01903/v1.4.1#",
    "http://uri.etsi.org/01903#",
};

bool is_xades_namespace(std::string_view uri);

struct TransformSet {
  bool inclusive = true;
  bool enveloped = false;
};

struct RefMatched {
  const XmlElement* object = nullptr;  // the enveloped ds:Object, for the enveloping check
};
struct RefDigestMismatch {};
struct RefUnsupported {
  std::string text;
};
struct RefMalformed {
  std::string text;
};
using ReferenceCheck = std::variant<RefMatched, RefDigestMismatch, RefUnsupported, RefMalformed>;

// The reference digest of a DigestMethod Algorithm: SHA-256, SHA-384 or SHA-512; none for anything else.
std::optional<c14n::DigestKind> reference_digest_of_uri(std::string_view uri);

// A running digest over canonical text; none for a DigestMethod outside the reference table.
std::optional<c14n::DigestSink> digest_sink(std::string_view digest_method_uri);

bool has_inclusive_namespaces(const XmlElement& element);
bool is_signed_properties_type(std::string_view type);
bool is_signed_properties_reference(const XmlElement& element);
std::optional<std::string_view> same_document_id(const XmlElement& reference);

// `full`: the references the verifier reads itself; otherwise the restricted set of the SignedProperties.
std::variant<TransformSet, RefUnsupported> read_reference_transforms(const XmlElement& reference, bool full);

// A reference without a URI attribute leaves its data to the application (XMLDSig 4.4.3.1): it is the
// detached content the caller supplies, with or without an enveloped-signature transform, never the document
// around the signature (a missing URI is not URI="").
bool is_application_data_reference(const XmlElement& reference);

// "SHA-1" … "SHA-512" by the URI's ending, compared after full Unicode lower-casing; none otherwise.
std::optional<std::string> digest_name_of_uri(std::string_view uri);

std::vector<std::uint8_t> sha384_of(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> sha512_of(std::span<const std::uint8_t> bytes);

}  // namespace dravik_qes_core::verify::xmldsig
