// Algorithm tables and Transforms reading for XMLDSig references.
#include "verify/xmldsig/algorithms.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "verify/tree/accessors.h"
#include "verify/xmldsig/shape.h"

namespace dravik_qes_core::verify::xmldsig {

namespace {

// Turns the algorithm URIs of a Reference into digest kinds and sinks, and its Transforms element
// into a TransformSet or a refusal. An unknown URI gives an empty optional or a RefUnsupported
// carrying the text to show, so callers pass the reason on instead of picking a fallback
// algorithm. The small predicates on Type and URI decide which kind of reference a caller is
// looking at. No function here keeps state between calls.
constexpr std::string_view kSeveralC14n = "birden çok c14n dönüşümü";
constexpr std::string_view kInclusiveNamespaces = "exc-c14n InclusiveNamespaces";
constexpr std::string_view kAfterC14n = "c14n dönüşümünden sonra gelen dönüşüm desteklenmiyor";

RefUnsupported refuse_transform(std::string_view uri) { return RefUnsupported{"Transform: " + std::string(uri)}; }

}  // namespace

bool is_xades_namespace(std::string_view uri) {
  return std::find(kXadesNamespaces.begin(), kXadesNamespaces.end(), uri) != kXadesNamespaces.end();
}

// The comparison is exact and case-sensitive, and a SHA-1 URI gives none here although
// digest_name_of_uri can name it. Naming an algorithm is therefore wider than accepting it for a
// reference.
std::optional<c14n::DigestKind> reference_digest_of_uri(std::string_view uri) {
  if (uri == "http://www.w3.org/2001/04/xmlenc#sha256") return c14n::DigestKind::Sha256;
  if (uri == "http://www.w3.org/2001/04/xmldsig-more#sha384") return c14n::DigestKind::Sha384;
  if (uri == "http://www.w3.org/2001/04/xmlenc#sha512") return c14n::DigestKind::Sha512;
  return std::nullopt;
}

std::optional<c14n::DigestSink> digest_sink(std::string_view digest_method_uri) {
  const auto kind = reference_digest_of_uri(digest_method_uri);
  if (!kind) return std::nullopt;
  // std::in_place builds the sink inside the optional from the kind, so no temporary sink has to
  // be moved or copied.
  return std::optional<c14n::DigestSink>(std::in_place, *kind);
}

bool has_inclusive_namespaces(const XmlElement& element) {
  return tree::xml_child(element.children, "InclusiveNamespaces") != nullptr;
}

bool is_signed_properties_type(std::string_view type) {
  return type.find("uri.etsi.org/01903") != std::string_view::npos && type.ends_with("#SignedProperties");
}

bool is_signed_properties_reference(const XmlElement& element) {
  return element.local == "Reference" &&
         is_signed_properties_type(tree::xml_attr_unprefixed(element.attributes, "Type").value_or(std::string_view()));
}

std::optional<std::string_view> same_document_id(const XmlElement& reference) {
  const auto uri = tree::xml_attr_unprefixed(reference.attributes, "URI");
  // A missing, empty or external URI gives none, while a bare "#" gives an empty id. The result is
  // a view, so it must not outlive the attribute text.
  if (!uri || !uri->starts_with('#')) return std::nullopt;
  return uri->substr(1);
}

std::variant<TransformSet, RefUnsupported> read_reference_transforms(const XmlElement& reference, bool full) {
  TransformSet set;
  const XmlElement* transforms = tree::xml_child(reference.children, "Transforms");
  // Without Transforms the defaults stand: inclusive canonicalization, signature not left out.
  if (transforms == nullptr) return set;
  if (auto bad = transforms_shape(*transforms)) return RefUnsupported{std::move(*bad)};
  // Doubles as the "canonicalization seen" flag: it has a value once one was accepted, and that
  // value tells inclusive (true) from exclusive (false).
  std::optional<bool> c14n_inclusive;
  // Read in the order written: a canonicalization gives octets, so a transform after it would read a document
  // parsed again from them, which we do not build; it is refused rather than read as if written before.
  for (const auto& child : transforms->children) {
    const XmlElement* t = tree::as_element(child);
    if (t == nullptr) continue;
    const std::string_view uri = tree::xml_attr_unprefixed(t->attributes, "Algorithm").value_or(std::string_view());
    std::optional<bool> inclusive;
    if (uri == kEnvelopedSignature) {
      if (!full) return refuse_transform(uri);
      // Order decides: enveloped-signature followed by exc-c14n gives enveloped = true and
      // inclusive = false, while the same two reversed are refused here.
      if (c14n_inclusive) return RefUnsupported{std::string(kAfterC14n)};
      if (auto bad = algorithm_children(*t)) return RefUnsupported{std::move(*bad)};
      set.enveloped = true;
      // Skips the check for a second canonicalization below, since this transform is not one.
      continue;
    } else if (uri == kC14n10) {
      inclusive = true;
    } else if (uri == kExcC14n || (full && uri == kExcC14nComments)) {
      // A prefix list would change which namespace declarations exc-c14n writes.
      // algorithm_children lets this child pass, so it has to be refused here.
      if (has_inclusive_namespaces(*t)) return RefUnsupported{std::string(kInclusiveNamespaces)};
      inclusive = false;
    } else if (full && (uri == kC14n10Comments || uri == kC14n11 || uri == kC14n11Comments)) {
      inclusive = true;
    } else {
      return refuse_transform(uri);
    }
    if (c14n_inclusive) return RefUnsupported{std::string(kSeveralC14n)};
    if (auto bad = algorithm_children(*t)) return RefUnsupported{std::move(*bad)};
    c14n_inclusive = inclusive;
  }
  // A list holding only enveloped-signature, or no Transform at all, names no canonicalization and
  // falls back to inclusive.
  set.inclusive = c14n_inclusive.value_or(true);
  return set;
}

bool is_application_data_reference(const XmlElement& reference) {
  return !tree::xml_attr_unprefixed(reference.attributes, "URI");
}

std::optional<std::string> digest_name_of_uri(std::string_view uri) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(uri.data(), static_cast<std::int32_t>(uri.size())));
  // The root locale keeps the result independent of the machine's language; under Turkish rules
  // "I" would not become "i".
  u.toLower(icu::Locale::getRoot());
  std::string lower;
  u.toUTF8String(lower);
  // The "#" is part of the ending, so a URI ending in "#SHA256" gives "SHA-256" but one ending in
  // "#rsa-sha256" gives none.
  if (lower.ends_with("#sha1")) return "SHA-1";
  if (lower.ends_with("#sha256")) return "SHA-256";
  if (lower.ends_with("#sha384")) return "SHA-384";
  if (lower.ends_with("#sha512")) return "SHA-512";
  return std::nullopt;
}

std::vector<std::uint8_t> sha384_of(std::span<const std::uint8_t> bytes) {
  return c14n::digest_of(c14n::DigestKind::Sha384, bytes);
}

std::vector<std::uint8_t> sha512_of(std::span<const std::uint8_t> bytes) {
  return c14n::digest_of(c14n::DigestKind::Sha512, bytes);
}

}  // namespace dravik_qes_core::verify::xmldsig
