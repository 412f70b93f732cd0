// XMLDSig and XAdES signatures in an XML document: finding them, the structural and cryptographic checks of each
// in a fixed order (references, coverage, SignatureValue), the binding of the signing certificate, and one
// signature report per signature. Entry for XML signature files, e-Defter parts and ASiC XAdES signature files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "verify/report.h"
#include "verify/tree/xml_tree.h"
#include "verify/xades/signer_eval.h"

namespace dravik_qes_core::verify::xades {

inline constexpr std::uint64_t kMaxXmlFileBytes = 268435456;
inline constexpr std::uint64_t kXmlFileNodeLimit = 11000000;
inline constexpr std::uint64_t kXmlFileMemoryBudget = 1073741824;
inline constexpr std::size_t kMaxSignaturesPerFile = 4;
inline constexpr std::size_t kMaxWholeDocumentReferences = 1;
inline constexpr std::size_t kMaxSameDocumentReferences = 8;
inline constexpr std::size_t kMaxObjects = 4;
inline constexpr std::size_t kMaxExternalReferences = 8;

inline constexpr std::string_view kXmlTooBigNote = "XML belgesi bu araçla doğrulanamayacak kadar büyük.";
inline constexpr std::string_view kNoXmlSignatureNote = "Bu XML belgesinde XAdES/XMLDSig imzası bulunamadı.";

struct XadesResult {
  SignatureReport report;
  // The external URIs whose digest matched, in Reference order, then "gömülü içerik (#id)" for the covered
  // enveloping Object; empty for every structural failure.
  std::vector<std::string> covered;
};

// What is known of the document once, for all its signatures.
struct XadesDocument {
  const tree::XmlTree* tree = nullptr;
  std::span<const std::uint8_t> bytes;
  // The document is an ASiC container's signatures file whose root is a XAdESSignatures element holding only
  // XMLDSig Signatures: its signatures may be detached and name many container entries.
  bool asic_signatures_root = false;
};
// `in_container`: the document was read from an ASiC container. A file given on its own is never judged as a
// container's signatures file, whatever its root, since its references cannot name container entries.
XadesDocument xades_document(const tree::XmlTree& tree, std::span<const std::uint8_t> bytes, bool in_container);

struct FoundSignature {
  const tree::XmlElement* element = nullptr;
  tree::ElementPath ancestors;  // root first, the signature's parent last
};
// Every element named Signature below the root, in document order, the root first when it is one: one walk.
std::vector<FoundSignature> find_signatures(const tree::XmlTree& tree);

XadesResult verify_xades(const XadesDocument& document, const FoundSignature& signature,
                         const ContentResolver& resolver, const XadesTrust& trust);
// The same for a caller that holds only the element (its ancestors are looked up).
XadesResult verify_xades(const tree::XmlTree& tree, const tree::XmlElement& signature,
                         std::span<const std::uint8_t> bytes, bool in_container, const ContentResolver& resolver,
                         const XadesTrust& trust);

// The note for an XML reader error.
std::string xml_too_big_result(std::string_view error);

VerifyReport verify_xml_signature_file(std::span<const std::uint8_t> bytes, const ContentResolver& resolver,
                                       const XadesTrust& trust);

}  // namespace dravik_qes_core::verify::xades
