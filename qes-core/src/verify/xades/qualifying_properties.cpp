/*
 * Locates the XAdES block of one signature, decides whether a given certificate is the one its
 * signed properties name, and lists the MIME types declared for the signed data. The binding check
 * descends from QualifyingProperties to the Cert entries and carries the ancestor path along,
 * because a namespace prefix may be declared on any element above. Elements are gathered by local
 * name and counted against their limit before their namespace is resolved, so elements from
 * foreign namespaces use up the limits too. The binding check looks for a Reference to the signed
 * properties but does not compute that Reference's digest.
 */
#include "verify/xades/qualifying_properties.h"

#include <algorithm>
#include <optional>

#include <openssl/sha.h>

#include "verify/c14n/canonical_sink.h"
#include "verify/xmldsig/algorithms.h"

namespace dravik_qes_core::verify::xades {
namespace {

using xmldsig::is_xades_namespace;

// Extends a path by one element for the lookups below it.
tree::ElementPath below(const tree::ElementPath& path, const XmlElement& element) {
  // Works on a copy, so siblings can each be looked up from the same unchanged parent path.
  tree::ElementPath out = path;
  out.push_back(&element);
  return out;
}

std::string_view trimmed(std::string_view s) {
  // These four characters are XML's whitespace. For " text/xml\n", a is 1 and b is 8, so the 8
  // characters from index 1 remain. The result is a view into s and must not outlive it.
  constexpr std::string_view ws = " \t\r\n";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// The digest of the certificate with the CertDigest method, and whether that method is SHA-1.
struct CertDigestMethod {
  // Stays empty for a method that cert_digest does not know, which makes the caller skip that Cert
  // entry.
  std::optional<std::vector<std::uint8_t>> digest;
  bool sha1 = false;
};

CertDigestMethod cert_digest(std::string_view method, std::span<const std::uint8_t> der) {
  CertDigestMethod out;
  if (method == "http://www.w3.org/2000/09/xmldsig#sha1") {
    // The flag lets a match by SHA-1 be reported as BoundBySha1 instead of Bound.
    out.sha1 = true;
    std::vector<std::uint8_t> d(SHA_DIGEST_LENGTH);
    SHA1(der.data(), der.size(), d.data());
    out.digest = std::move(d);
  } else if (method == "http://www.w3.org/2001/04/xmlenc#sha256") {
    out.digest = c14n::digest_of(c14n::DigestKind::Sha256, der);
  } else if (method == "http://www.w3.org/2001/04/xmldsig-more#sha384") {
    out.digest = c14n::digest_of(c14n::DigestKind::Sha384, der);
  } else if (method == "http://www.w3.org/2001/04/xmlenc#sha512") {
    out.digest = c14n::digest_of(c14n::DigestKind::Sha512, der);
  }
  return out;
}

}  // namespace

bool is_signature_object(const SignatureScope& scope, const XmlElement& child) {
  return child.local == "Object" && namespace_under(scope.path, child) == kDsigNs;
}

const XmlElement* signature_qualifying_properties(const SignatureScope& scope) {
  struct Candidate {
    const XmlElement* element;
    const XmlElement* object;
  };
  // The ds:Object is kept with each candidate because the prefix of QualifyingProperties may be
  // declared on it.
  std::vector<Candidate> candidates;
  for (const XmlElement* child : child_elements(*scope.signature)) {
    if (!is_signature_object(scope, *child)) continue;
    for (const XmlElement* q : child_elements(*child)) {
      if (q->local != "QualifyingProperties") continue;
      candidates.push_back({q, child});
      // A fifth candidate ends the lookup with nothing, even if only one of them is in an ETSI
      // namespace.
      if (candidates.size() > kMaxQualifyingProperties) return nullptr;
    }
  }
  const XmlElement* found = nullptr;
  for (const Candidate& c : candidates) {
    if (!is_xades_namespace(namespace_under(below(scope.path, *c.object), *c.element))) continue;
    if (found != nullptr) return nullptr;  // exactly one must be in an ETSI namespace
    found = c.element;
  }
  if (found == nullptr) return nullptr;
  const auto target = tree::xml_attr(found->attributes, "Target");
  const auto id = tree::xml_attr(scope.signature->attributes, "Id");
  // Target is compared only when both attributes exist; if either is missing, the block is
  // accepted. Leading '#' characters are dropped, so Target "#sig-1" matches Id "sig-1".
  if (target && id) {
    std::string_view t = *target;
    while (t.starts_with('#')) t.remove_prefix(1);
    if (t != *id) return nullptr;
  }
  return found;
}

tree::ElementPath qualifying_properties_path(const SignatureScope& scope, const XmlElement& qualifying) {
  tree::ElementPath path = scope.path;
  for (const XmlElement* child : child_elements(*scope.signature)) {
    // The parent is found by comparing addresses, so qualifying must be the very element from this
    // tree, not a copy. If no child holds it, the path lacks the ds:Object level and prefixes
    // declared there would not resolve.
    if (std::any_of(child->children.begin(), child->children.end(),
                    [&](const tree::XmlNode& n) { return tree::as_element(n) == &qualifying; })) {
      path.push_back(child);
      break;
    }
  }
  path.push_back(&qualifying);
  return path;
}

SigningCertBinding signing_certificate_binding(const SignatureScope& scope, std::span<const std::uint8_t> cert_der) {
  const XmlElement* qp = signature_qualifying_properties(scope);
  if (qp == nullptr) return SigningCertBinding::NoQualifyingProperties;
  const tree::ElementPath qp_path = qualifying_properties_path(scope, *qp);

  std::vector<const XmlElement*> props;
  for (const XmlElement* e : child_elements(*qp)) {
    if (e->local != "SignedProperties") continue;
    props.push_back(e);
    if (props.size() > kMaxSignedProperties) return SigningCertBinding::NotBound;
  }
  const auto etsi = std::find_if(props.begin(), props.end(), [&](const XmlElement* e) {
    return is_xades_namespace(namespace_under(qp_path, *e));
  });
  // Having no SignedProperties in an ETSI namespace counts as having no properties at all, whereas
  // the failures below yield NotBound.
  if (etsi == props.end()) return SigningCertBinding::NoQualifyingProperties;
  const XmlElement& sp = **etsi;
  const auto id = tree::xml_attr(sp.attributes, "Id");
  if (!id) return SigningCertBinding::NotBound;
  const XmlElement* signed_info = tree::xml_child(scope.signature->children, "SignedInfo");
  if (signed_info == nullptr || signed_info->children.empty()) return SigningCertBinding::NotBound;
  // The URI must match exactly: Id "sp1" needs a Reference with the URI "#sp1" and the signed
  // properties Type. Without such a Reference the certificate digests are not covered by the
  // signature, so they prove nothing.
  const std::string wanted = "#" + std::string(*id);
  bool referenced = false;
  for (const XmlElement* r : child_elements(*signed_info)) {
    if (r->local != "Reference") continue;
    if (xmldsig::is_signed_properties_type(tree::xml_attr(r->attributes, "Type").value_or("")) &&
        tree::xml_attr(r->attributes, "URI") == std::optional<std::string_view>(wanted)) {
      referenced = true;
      break;
    }
  }
  if (!referenced) return SigningCertBinding::NotBound;
  if (cert_der.empty()) return SigningCertBinding::NotBound;

  const tree::ElementPath sp_path = below(qp_path, sp);
  std::vector<const XmlElement*> ssps;
  for (const XmlElement* e : child_elements(sp)) {
    if (e->local != "SignedSignatureProperties") continue;
    ssps.push_back(e);
    if (ssps.size() > kMaxSignedSignatureProperties) return SigningCertBinding::NotBound;
  }
  // Namespaces of the held elements are resolved in a later loop, so each keeps the path of its
  // own parent.
  struct Held {
    const XmlElement* element;
    tree::ElementPath parents;
  };
  std::vector<Held> signing_certs;
  for (const XmlElement* ssp : ssps) {
    if (!is_xades_namespace(namespace_under(sp_path, *ssp))) continue;
    for (const XmlElement* e : child_elements(*ssp)) {
      if (e->local != "SigningCertificate" && e->local != "SigningCertificateV2") continue;
      signing_certs.push_back({e, below(sp_path, *ssp)});
      if (signing_certs.size() > kMaxSigningCertificates) return SigningCertBinding::NotBound;
    }
  }
  std::vector<const XmlElement*> certs;
  for (const Held& h : signing_certs) {
    if (!is_xades_namespace(namespace_under(h.parents, *h.element))) continue;
    for (const XmlElement* e : child_elements(*h.element)) {
      if (e->local != "Cert") continue;
      certs.push_back(e);
      if (certs.size() > kMaxCertElements) return SigningCertBinding::NotBound;
    }
  }
  // The best match over all Cert entries wins, whatever their order: a SHA-1 match followed by a
  // SHA-256 match gives Bound, and so does the reverse. An entry that is incomplete, undecodable
  // or different is skipped and does not undo an earlier match.
  SigningCertBinding state = SigningCertBinding::NotBound;
  for (const XmlElement* cert : certs) {
    const XmlElement* cd = tree::xml_child(cert->children, "CertDigest");
    if (cd == nullptr) continue;
    const XmlElement* dv = tree::xml_child(cd->children, "DigestValue");
    if (dv == nullptr) continue;
    const auto expected = tree::xml_base64_decode(tree::xml_text(*dv));
    if (!expected) continue;
    const XmlElement* dm = tree::xml_child(cd->children, "DigestMethod");
    // A missing DigestMethod or Algorithm becomes an empty string, which no branch of cert_digest
    // accepts.
    const std::string_view method = dm ? tree::xml_attr(dm->attributes, "Algorithm").value_or("") : "";
    const CertDigestMethod computed = cert_digest(method, cert_der);
    if (!computed.digest || *computed.digest != *expected) continue;
    if (!computed.sha1) {
      state = SigningCertBinding::Bound;
    } else if (state != SigningCertBinding::Bound) {
      state = SigningCertBinding::BoundBySha1;
    }
  }
  return state;
}

std::vector<DataObjectFormatEntry> data_object_formats(const XmlElement& signature,
                                                       std::span<const XmlElement* const> references) {
  // Ids of the SignedProperties that the given references point to; blocks outside this list are
  // ignored below.
  std::vector<std::string_view> ids;
  for (const XmlElement* r : references) {
    if (!tree::xml_attr(r->attributes, "Type").value_or("").ends_with("#SignedProperties")) continue;
    if (const auto id = xmldsig::same_document_id(*r)) ids.push_back(*id);
  }
  std::vector<DataObjectFormatEntry> out;
  for (const XmlElement* sp : tree::xml_descendants(signature, "SignedProperties")) {
    const auto id = tree::xml_attr(sp->attributes, "Id");
    if (!id || std::find(ids.begin(), ids.end(), *id) == ids.end()) continue;
    for (const XmlElement* dof : tree::xml_descendants(*sp, "DataObjectFormat")) {
      const auto target = tree::xml_attr(dof->attributes, "ObjectReference");
      if (!target || !target->starts_with('#')) continue;
      const XmlElement* mime = tree::xml_child(dof->children, "MimeType");
      if (mime == nullptr) continue;
      const std::string_view target_id = target->substr(1);
      // ObjectReference names the Id of a Reference, not the data itself: "#r1" leads to the
      // Reference with Id "r1", whose URI then goes into the entry. A description that matches no
      // Reference is dropped.
      const auto ref = std::find_if(references.begin(), references.end(), [&](const XmlElement* r) {
        return tree::xml_attr(r->attributes, "Id") == std::optional<std::string_view>(target_id);
      });
      if (ref == references.end()) continue;
      // The strings are copied, so the entries stay valid after the tree is gone.
      out.push_back({std::string(tree::xml_attr((*ref)->attributes, "URI").value_or("")),
                     std::string(trimmed(tree::xml_text(*mime))), xmldsig::is_application_data_reference(**ref)});
    }
  }
  return out;
}

}  // namespace dravik_qes_core::verify::xades
