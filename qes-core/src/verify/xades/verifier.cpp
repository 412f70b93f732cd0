/*
 * Finds the XML signatures in a document, checks each one and turns the outcome into a
 * SignatureReport. The file entry parses the bytes, collects the signatures with their ancestor
 * paths and passes them one by one to verify_xades. There structural_phase works through
 * certificates, shape, references, coverage and signature value, and stops at the first failure,
 * which failure_report translates. If it succeeds, the way the signed properties name the verified
 * certificate selects either the full signer evaluation or a report for an unbound signer.
 * Signatures and scopes point into the parsed tree, so the tree must outlive them.
 */
#include "verify/xades/verifier.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "util/base64.h"
#include "verify/c14n/c14n.h"
#include "verify/notes.h"
#include "verify/signer_identity.h"
#include "verify/tree/tree_parse.h"
#include "verify/xades/qualifying_properties.h"
#include "verify/xmldsig/objects.h"
#include "verify/xmldsig/references.h"
#include "verify/xmldsig/shape.h"
#include "verify/xmldsig/signature_check.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify::xades {
namespace {

using namespace xmldsig;

constexpr std::string_view kHashMismatchNote = "Belge imzalandıktan sonra değiştirilmiş (referans özeti uyuşmuyor).";
constexpr std::string_view kSignatureInvalidNote = "Zozo değeri doğrulanamadı (kriptografik olarak geçersiz).";
constexpr std::string_view kSha1BindingSentence =
    "İmzalayan sertifikası imzaya SHA-1 özetiyle bağlı; SHA-1 artık güçlü bir özet yöntemi kabul edilmiyor.";
constexpr std::string_view kNotBoundNote =
    "İmzalayan sertifikası imzaya bağlı değil: imzalı özelliklerde bu sertifikanın özeti yok, uyuşmuyor ya da "
    "tanınmayan bir yöntemle hesaplanmış.";
constexpr std::string_view kPlainXmldsigNote =
    "Zozo, XAdES imzalı özelliklerini taşımayan düz bir XML imzası: imzalı imza zamanı bilgisi yok ve imzalayan "
    "sertifikası imzaya bağlı değil.";
constexpr std::string_view kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
constexpr std::string_view kSha384 = "http://www.w3.org/2001/04/xmldsig-more#sha384";
constexpr std::string_view kSha512 = "http://www.w3.org/2001/04/xmlenc#sha512";

// The alternative chosen here fixes the verdict: failure_report turns the first two into
// TotalFailed and the two with a detail into Indeterminate. A check that could not be carried out
// therefore must not be returned as a mismatch.
struct HashMismatch {};
struct SignatureInvalid {};
struct Unsupported {
  // Placed between parentheses in the user's note, so it is a short phrase without a closing full
  // stop.
  std::string detail;
};
struct Malformed {
  std::string detail;
};
using CheckFailure = std::variant<HashMismatch, SignatureInvalid, Unsupported, Malformed>;

// One KeyInfo certificate. `cert` owns the X509 that later steps borrow as a raw pointer, and
// `der` is kept because verify_xades asks for the binding again once the signer is known.
struct Candidate {
  x509::ParsedCert cert;
  x509::Der der;
  // Also true for a SHA-1 binding; verify_xades makes that distinction later.
  bool bound = false;
};

// `initial_signer` may be null. It is the best guess made before any cryptographic check, so its
// names are reported only for a mismatch or an invalid value, and an undecided report names
// nobody.
SignatureReport failure_report(const CheckFailure& failure, const X509* initial_signer) {
  SignatureReport r;
  r.kind = SignatureKind::Approval;
  r.signature_class = SignatureClass::Undetermined;
  r.assurance = Assurance::NotPassing;
  r.level = SignatureLevel::BB;
  r.revocation_status = RevocationStatus::NotChecked;
  r.trusted = false;
  r.modified_after_signing = false;
  r.post_sign_revision = PostSignRevision::None;
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, HashMismatch> || std::is_same_v<T, SignatureInvalid>) {
          r.verdict = VerdictTr::Gecersiz;
          r.indication = Indication::TotalFailed;
          // A mismatch is a finished check with a negative answer, so integrity counts as
          // evaluated; in the other branch it does not, because no answer was reached.
          r.integrity_evaluated = true;
          if constexpr (std::is_same_v<T, HashMismatch>) {
            r.sub_indication = SubIndication::HashFailure;
            r.note = std::string(kHashMismatchNote);
          } else {
            r.sub_indication = SubIndication::SigCryptoFailure;
            r.note = std::string(kSignatureInvalidNote);
          }
          if (initial_signer != nullptr) report_signer_names(r, initial_signer);
        } else {
          r.verdict = VerdictTr::Dogrulanamadi;
          r.indication = Indication::Indeterminate;
          r.sub_indication = SubIndication::None;
          r.integrity_evaluated = false;
          if constexpr (std::is_same_v<T, Unsupported>) {
            r.note = fmt::format("Bu XAdES imzası bu sürümde tam doğrulanamıyor ({}).", f.detail);
          } else {
            r.note = fmt::format("Zozo yapısı çözümlenemedi ({}).", f.detail);
          }
        }
      },
      failure);
  return r;
}

// Used once the signature value has verified with this certificate. That is why integrity counts
// as evaluated although the verdict stays Indeterminate: the open question is who signed, not
// whether the content changed.
SignatureReport unbound_signer_report(const X509* signer, SubIndication sub, std::string_view note) {
  SignatureReport r;
  r.kind = SignatureKind::Approval;
  r.verdict = VerdictTr::Dogrulanamadi;
  r.indication = Indication::Indeterminate;
  r.sub_indication = sub;
  r.signature_class = SignatureClass::Undetermined;
  r.assurance = Assurance::NotPassing;
  r.level = SignatureLevel::BB;
  r.integrity_evaluated = true;
  r.revocation_status = RevocationStatus::NotChecked;
  report_signer_identity(r, signer);
  r.note = std::string(note);
  return r;
}

// A certificate without basic constraints counts as no CA, so it can still be picked as the likely
// signer.
bool is_ca(const X509* cert) {
  const auto bc = x509::basic_constraints(cert);
  return bc && bc->ca;
}

// A missing element and a missing attribute both give an empty view, which equals none of the
// algorithm names, so callers end in their "unsupported" branch without a null test of their own.
std::string_view attr_or_empty(const XmlElement* e, std::string_view name) {
  return e ? tree::xml_attr_unprefixed(e->attributes, name).value_or(std::string_view()) : std::string_view();
}

// On return exactly one of `failure` and `signer` is set. `initial` is the guess used to name
// someone in a failure report, while `signer` is the candidate whose key verified the value. Both
// are indices into `candidates`, so they stay valid when the struct is moved.
struct Structural {
  std::vector<Candidate> candidates;
  std::optional<std::size_t> initial;
  std::optional<std::size_t> signer;
  std::vector<std::string> external_covered;
  std::size_t external_matched = 0;  // also counts the references without a URI, which name no file
  std::optional<std::string> embedded_covered;
  std::optional<CheckFailure> failure;
};

// The whole-document reference (missing or empty URI).
ReferenceCheck check_document_reference(const XadesDocument& doc, const XmlElement& signature,
                                        const XmlElement& reference) {
  const XmlTree& tree = *doc.tree;
  // The canonical form of a whole document includes processing instructions outside the root
  // element, but the digests below start at the root. Going on would give a false mismatch for an
  // unchanged document.
  if (tree.has_outer_pi) return RefUnsupported{"belge düzeyi işlem yönergesi desteklenmiyor"};
  const XmlElement* dv = tree::xml_child(reference.children, "DigestValue");
  if (dv == nullptr) return RefMalformed{"DigestValue yok"};
  const std::string expected = tree::xml_strip_xml_space(tree::xml_text(*dv));
  const auto transforms = read_reference_transforms(reference, true);
  if (const auto* refused = std::get_if<RefUnsupported>(&transforms)) return *refused;
  const TransformSet set = std::get<TransformSet>(transforms);
  const bool root_signature = &signature == tree.root.get();
  // The enveloped transform removes the signature itself; when the signature is the root, nothing
  // would be left to digest.
  if (root_signature && set.enveloped) return RefUnsupported{"kök imzada enveloped URI=\"\" boş küme seçer"};
  const std::string_view method = attr_or_empty(tree::xml_child(reference.children, "DigestMethod"), "Algorithm");
  // Null leaves nothing out: without the enveloped transform the digest runs over the signature as
  // well.
  const XmlElement* leave_out = set.enveloped ? &signature : nullptr;
  std::vector<std::uint8_t> digest;
  if (method == kSha512) {
    digest = document_digest_sha512(*tree.root, leave_out, set.inclusive);
  } else if (method == kSha256 || method == kSha384) {
    // The canonical bytes go straight into the hash, unlike those of SignedInfo, which are built
    // as a string because the signature check needs them whole.
    c14n::DigestSink sink(method == kSha256 ? c14n::DigestKind::Sha256 : c14n::DigestKind::Sha384);
    if (set.inclusive) {
      c14n::c14n_inclusive_document(*tree.root, leave_out, sink);
    } else {
      c14n::c14n_exclusive_document(*tree.root, leave_out, sink);
    }
    digest = sink.finish();
  } else {
    // Any other method ends here, SHA-1 and a missing DigestMethod included. The result is
    // "unsupported", not a mismatch, since no digest was compared.
    return RefUnsupported{"DigestMethod: " + std::string(method)};
  }
  // The comparison is between base64 texts; DigestValue is not decoded first.
  if (util::base64_encode(digest) == expected) return RefMatched{};
  return RefDigestMismatch{};
}

// Nothing means the reference matched. The texts pass unchanged into the failure and from there
// into the user's note.
std::optional<CheckFailure> failure_of(const ReferenceCheck& check) {
  if (std::holds_alternative<RefDigestMismatch>(check)) return HashMismatch{};
  if (const auto* u = std::get_if<RefUnsupported>(&check)) return Unsupported{u->text};
  if (const auto* m = std::get_if<RefMalformed>(&check)) return Malformed{m->text};
  return std::nullopt;
}

// The order of the steps decides which failure the user sees. References come before the signature
// value, so a changed document is reported as a hash failure even when its value would not verify
// either. Candidates come first so that later failures can name a signer.
Structural structural_phase(const XadesDocument& doc, const SignatureScope& scope, const ContentResolver& resolver) {
  Structural s;
  const XmlTree& tree = *doc.tree;
  const XmlElement& signature = *scope.signature;
  const bool root_signature = &signature == tree.root.get();
  // A path of two elements is the root and this signature, so only direct children of the
  // container's signatures root get the wider rules for detached references.
  const bool asic_member = doc.asic_signatures_root && scope.path.size() == 2;
  // Moves `s` out, so it may be used only as `return fail(...)`; after the call `s` holds nothing
  // usable.
  auto fail = [&](CheckFailure f) {
    s.failure = std::move(f);
    return std::move(s);
  };

  // 1. Signing-certificate candidates from KeyInfo, each asked whether the signed properties name it.
  const auto cert_elements = keyinfo_certificates(signature.children);
  ElementCursor cursor{cert_elements};
  while (auto cert = next_keyinfo_certificate(cursor)) {
    Candidate c;
    // The DER must be taken before the next line moves the certificate away.
    c.der = x509::cert_der(cert->get());
    c.cert = std::move(*cert);
    const SigningCertBinding b = signing_certificate_binding(scope, c.der);
    c.bound = b == SigningCertBinding::Bound || b == SigningCertBinding::BoundBySha1;
    s.candidates.push_back(std::move(c));
  }
  // Three passes choose the guess: the first bound certificate, else the first that is no CA, else
  // the first of all. With an unbound CA at 0 and an unbound end certificate at 1 the result is 1;
  // with two unbound CAs it is 0. Only an empty list leaves it unset.
  for (std::size_t i = 0; i < s.candidates.size() && !s.initial; ++i) {
    if (s.candidates[i].bound) s.initial = i;
  }
  for (std::size_t i = 0; i < s.candidates.size() && !s.initial; ++i) {
    if (!is_ca(s.candidates[i].cert.get())) s.initial = i;
  }
  if (!s.initial && !s.candidates.empty()) s.initial = 0;

  // 2, 3. One SignedInfo, at most one SignatureValue.
  const XmlElement* signed_info = nullptr;
  const XmlElement* signature_value = nullptr;
  std::size_t signed_infos = 0, signature_values = 0;
  for (const XmlElement* e : child_elements(signature)) {
    // The post-increment keeps the first element and still counts the rest, so duplicates are
    // refused below instead of one being picked silently.
    if (e->local == "SignedInfo" && signed_infos++ == 0) signed_info = e;
    if (e->local == "SignatureValue" && signature_values++ == 0) signature_value = e;
  }
  if (signed_infos > 1) return fail(Malformed{"birden çok SignedInfo"});
  if (signature_values > 1) return fail(Malformed{"birden çok SignatureValue"});
  if (signed_info == nullptr) return fail(Malformed{"SignedInfo yok"});
  // Elements below SignedInfo are read by namespace and local name, in their order: anything else is refused,
  // since we would skip or misread what another verifier reads.
  if (auto bad = signed_info_shape(*signed_info)) return fail(Unsupported{std::move(*bad)});

  // 4. The SignedInfo canonicalization.
  const XmlElement* c14n_method = tree::xml_child(signed_info->children, "CanonicalizationMethod");
  const std::string_view c14n_alg = attr_or_empty(c14n_method, "Algorithm");
  bool inclusive = true;
  if (c14n_alg == kC14n10) {
    // An internal subset can declare default attributes and entities, which change the canonical
    // form; both canonicalization methods refuse it for this reason.
    if (tree.has_internal_subset) return fail(Unsupported{"DTD iç alt kümesi desteklenmiyor"});
    // Inclusive C14N of a subtree also takes over xml:* attributes such as xml:lang from its
    // ancestors. The call in step 10 is handed only the inherited namespaces, so those attributes
    // would be missing from the signed bytes.
    if (std::any_of(scope.path.begin(), scope.path.end(),
                    [](const XmlElement* e) { return tree::xml_has_xml_attribute(e->attributes); })) {
      return fail(Unsupported{"inclusive C14N: üst öğelerden xml:* öznitelik devralımı desteklenmiyor"});
    }
  } else if (c14n_alg == kExcC14n) {
    inclusive = false;
    // A prefix list makes exclusive C14N treat the listed prefixes inclusively. The
    // canonicalization call takes no such list, so its output would differ from what was signed.
    if (has_inclusive_namespaces(*c14n_method)) return fail(Unsupported{"exc-c14n InclusiveNamespaces"});
    if (tree.has_internal_subset) return fail(Unsupported{"DTD iç alt kümesi desteklenmiyor"});
  } else {
    return fail(Unsupported{"C14N: " + std::string(c14n_alg)});
  }
  // c14n_method cannot be null here: a missing element gives an empty algorithm, which was refused
  // just above.
  if (auto bad = algorithm_children(*c14n_method)) return fail(Unsupported{std::move(*bad)});
  // Only read here. Whether the method is supported is answered by check_signature_value, after
  // the references have matched.
  const std::string_view signature_method =
      attr_or_empty(tree::xml_child(signed_info->children, "SignatureMethod"), "Algorithm");

  // 5, 6. The references and their limits, all tested before any is processed.
  std::vector<const XmlElement*> references;
  for (const XmlElement* e : child_elements(*signed_info)) {
    if (e->local == "Reference") references.push_back(e);
  }
  if (references.empty()) return fail(Unsupported{"Reference yok, imza belge içeriğini kapsamıyor"});
  // Counted by URI alone, so application data without a URI counts as a whole-document reference
  // here, although step 7 resolves it like an external file.
  std::size_t whole = 0, same = 0, external = 0, objects = 0;
  for (const XmlElement* r : references) {
    const auto uri = tree::xml_attr_unprefixed(r->attributes, "URI");
    if (!uri || uri->empty()) {
      ++whole;
    } else if (uri->starts_with('#')) {
      ++same;
    } else {
      ++external;
    }
  }
  for (const XmlElement* e : child_elements(signature)) {
    if (e->local == "Object") ++objects;
  }
  // These limits bound the digest work before any of it starts: a second reference with an empty
  // URI or a ninth one starting with "#" is refused. The external limit is lifted for ASiC
  // members, which may name many container entries.
  if (whole > kMaxWholeDocumentReferences || same > kMaxSameDocumentReferences || objects > kMaxObjects ||
      (external > kMaxExternalReferences && !asic_member)) {
    return fail(Unsupported{"belge içi referans sayısı desteklenen sınırı aşıyor"});
  }

  // 7. Each reference by the shape of its URI.
  DetachedDigestCache cache;
  bool document_matched = false;
  const XmlElement* covered_object = nullptr;
  for (const XmlElement* r : references) {
    const auto uri = tree::xml_attr_unprefixed(r->attributes, "URI");
    ReferenceCheck check = RefMatched{};
    // Data the application supplies is resolved like an external file: the standalone entry answers with the
    // file the user gave. It names no file, so it counts for coverage but is not listed as covered.
    const bool application_data = is_application_data_reference(*r);
    if (!application_data && (!uri || uri->empty())) {
      check = check_document_reference(doc, signature, *r);
      // When the signature is the root there is no document around it, so a match here does not
      // count as coverage; an embedded object or an external file must supply the content.
      if (std::holds_alternative<RefMatched>(check) && !root_signature) document_matched = true;
    } else if (!application_data && uri->starts_with('#')) {
      const std::string_view id = uri->substr(1);
      if (id.starts_with("xpointer(")) return fail(Unsupported{"XPointer referansı desteklenmiyor"});
      // A match on this branch sets no coverage: it protects the signature's own properties, not
      // the content the user wants verified.
      if (is_signed_properties_type(attr_or_empty(r, "Type"))) {
        check = check_signed_properties_reference(tree, signature, *r, id);
      } else {
        check = check_enveloping_object_reference(tree, signature, *r, id);
        // Only one object is remembered. If two references cover two objects with content, the
        // second replaces the first, and step 8 then finds the first uncovered and refuses the
        // signature.
        if (const auto* m = std::get_if<RefMatched>(&check); m && m->object != nullptr) {
          covered_object = m->object;
          s.embedded_covered = fmt::format("gömülü içerik (#{})", id);
        }
      }
    } else {
      const std::string_view name = uri.value_or(std::string_view());
      // Without a resolver, or without an answer from it, the result is "unsupported": absent
      // content is no proof of a change. Empty content that was supplied is still checked against
      // its digest.
      const auto content = resolver ? resolver(name) : std::nullopt;
      if (!content) return fail(Unsupported{fmt::format("harici referans içeriği sağlanmadı (URI={})", name)});
      check = check_detached_reference(*r, name, *content, cache);
      if (std::holds_alternative<RefMatched>(check)) {
        ++s.external_matched;
        if (!application_data) s.external_covered.emplace_back(name);
      }
    }
    // The first reference that does not match ends the loop, so its failure is the one reported,
    // whatever later references would give.
    if (auto f = failure_of(check)) return fail(std::move(*f));
  }

  // 8. Coverage: every content-bearing Object is the covered one, and the shape is one this system judges.
  bool coverage = true;
  for (const XmlElement* e : child_elements(signature)) {
    if (is_signature_object(scope, *e) && object_carries_content(tree, *e) && e != covered_object) coverage = false;
  }
  const std::size_t embedded = covered_object != nullptr ? 1 : 0;
  // A matched document is enough once no object with content is left over. Otherwise a root
  // signature must cover exactly one item: one file or one object gives 1 and passes, one of each
  // gives 2 and is refused. Below the root, only an ASiC member with at least one matched file and
  // no embedded object passes.
  if (coverage && !document_matched) {
    if (root_signature) {
      coverage = s.external_matched + embedded == 1;
    } else {
      coverage = asic_member && embedded == 0 && s.external_matched != 0;
    }
  }
  if (!coverage) return fail(Unsupported{"içerik kapsaması yok veya desteklenmeyen/eksik-kapsanan şekil"});

  // 9. A signer must be at hand.
  if (!s.initial) return fail(Malformed{"imzacı sertifikası KeyInfo'da yok"});

  // 10. SignedInfo in its canonical form, with the namespaces in scope above it.
  const tree::NamespaceMap inherited = tree::xml_in_scope_namespaces(scope.path);
  const std::string canonical = inclusive ? c14n::c14n_inclusive_subtree(*signed_info, inherited)
                                          : c14n::c14n_exclusive_subtree(*signed_info, inherited);

  // 11. The value.
  const ElementBase64 value = element_base64(signature_value);
  // Tested this late so that a changed document is reported as changed even when its signature
  // value is missing or unreadable.
  if (value.kind == ElementBase64::Kind::Missing) return fail(Malformed{"SignatureValue yok"});
  if (value.kind == ElementBase64::Kind::Invalid) return fail(Malformed{"SignatureValue base64 çözülemedi"});

  // 12, 13. The bound certificates first, then the others, each group in KeyInfo order.
  std::vector<std::size_t> order;
  // With only candidate 1 of three bound, the order becomes 1, 0, 2. A bound certificate that
  // shares its key with an unbound one is thus tried first and can be reported as the signer.
  for (std::size_t i = 0; i < s.candidates.size(); ++i) {
    if (s.candidates[i].bound) order.push_back(i);
  }
  for (std::size_t i = 0; i < s.candidates.size(); ++i) {
    if (!s.candidates[i].bound) order.push_back(i);
  }
  std::vector<SignerCandidate> tried;
  // Borrows the certificates from s.candidates, which must not change until the check is done.
  for (std::size_t i : order) tried.push_back({s.candidates[i].cert.get(), s.candidates[i].bound});
  const SignatureCheck check = check_signature_value(signature_method, canonical, value.bytes, tried);
  if (const auto* u = std::get_if<SigUnsupported>(&check)) return fail(Unsupported{u->text});
  if (std::holds_alternative<SigInvalid>(check)) return fail(SignatureInvalid{});
  // The index counts positions in `tried`, which runs parallel to `order`, so it is mapped back:
  // index 0 in the order 1, 0, 2 means candidate 1.
  s.signer = order[std::get<SigVerified>(check).index];
  return s;
}

}  // namespace

XadesDocument xades_document(const tree::XmlTree& tree, std::span<const std::uint8_t> bytes, bool in_container) {
  XadesDocument doc;
  // The tree and the bytes are borrowed and must outlive the returned document.
  doc.tree = &tree;
  doc.bytes = bytes;
  if (in_container && tree.root) {
    // Membership is the same for every child of the root: decided here once, not once per signature.
    const XmlElement& root = *tree.root;
    for (const XmlElement* child : child_elements(root)) {
      if (child->local == "Signature") {
        doc.asic_signatures_root = is_asic_signatures_member(root, *child);
        break;
      }
    }
  }
  return doc;
}

// An explicit stack replaces recursion, so deep nesting does not use up the call stack. Signatures
// inside other signatures are found too, since the walk also descends into a match.
std::vector<FoundSignature> find_signatures(const tree::XmlTree& tree) {
  std::vector<FoundSignature> out;
  if (!tree.root) return out;
  if (tree.root->local == "Signature") out.push_back({tree.root.get(), {}});
  // Pre-order with the path kept beside the walk.
  struct Frame {
    const XmlElement* element;
    std::size_t next_child = 0;
  };
  std::vector<Frame> stack{{tree.root.get(), 0}};
  tree::ElementPath path{tree.root.get()};
  while (!stack.empty()) {
    // This reference is invalid after the push_back below, so next_child is advanced before it and
    // `top` is not used after it.
    Frame& top = stack.back();
    if (top.next_child == top.element->children.size()) {
      stack.pop_back();
      path.pop_back();
      continue;
    }
    const XmlElement* child = tree::as_element(top.element->children[top.next_child++]);
    if (child == nullptr) continue;
    // The path still ends with the parent at this point, because the child is added only
    // afterwards. For a signature in A below root R it is R, A. Stack and path grow and shrink
    // together, which keeps this true.
    if (child->local == "Signature") out.push_back({child, path});
    stack.push_back({child, 0});
    path.push_back(child);
  }
  return out;
}

XadesResult verify_xades(const XadesDocument& document, const FoundSignature& found, const ContentResolver& resolver,
                         const XadesTrust& trust) {
  XadesResult result;
  const SignatureScope scope = signature_scope_with(*document.tree, *found.element, found.ancestors);
  Structural s = structural_phase(document, scope, resolver);
  // A failed signature returns here, so it gets neither a list of covered content nor the content
  // checks at the end.
  if (s.failure) {
    const X509* initial = s.initial ? s.candidates[*s.initial].cert.get() : nullptr;
    result.report = failure_report(*s.failure, initial);
    return result;
  }
  result.covered = std::move(s.external_covered);
  if (s.embedded_covered) result.covered.push_back(std::move(*s.embedded_covered));

  const Candidate& signer = s.candidates[*s.signer];
  // Asked again because the candidate's `bound` flag does not tell a SHA-1 binding from a stronger
  // one.
  const SigningCertBinding binding = signing_certificate_binding(scope, signer.der);
  SignatureReport& report = result.report;
  if (binding == SigningCertBinding::Bound || binding == SigningCertBinding::BoundBySha1) {
    const XadesUnsignedProperties props = read_long_term_evidence(scope);
    // The timestamps are evaluated first because the signer evaluation takes their results as
    // input.
    const TimestampResults timestamps = evaluate_timestamps(scope, props, trust.anchors, trust.now);
    report = evaluate_xades_signer(signer.cert.get(), scope, props, timestamps, trust);
    if (binding == SigningCertBinding::BoundBySha1) {
      // Added behind an existing note, so what the evaluation had to say is kept.
      report.note = report.note && !report.note->empty() ? *report.note + " " + std::string(kSha1BindingSentence)
                                                         : std::string(kSha1BindingSentence);
    }
  } else if (binding == SigningCertBinding::NotBound) {
    report = unbound_signer_report(signer.cert.get(), SubIndication::NoSigningCertificateFound, kNotBoundNote);
  } else {
    report = unbound_signer_report(signer.cert.get(), SubIndication::SigConstraintsFailure, kPlainXmldsigNote);
    // Without signed properties no baseline level is reached, not even the basic one.
    report.level = SignatureLevel::None;
  }
  // Must follow the branches above: each assigns the whole report and would wipe a note added
  // earlier.
  if (!result.covered.empty()) {
    std::string joined;
    for (const std::string& c : result.covered) joined += (joined.empty() ? "" : ", ") + c;
    const std::string note = report.note.value_or("");
    report.note = note + (note.empty() ? "" : " ") + "Zozo kapsanan dosya: " + joined + ".";
  }
  // Runs last because it works on the finished report in place.
  xades_content_checks(report, *found.element, document.bytes, resolver);
  return result;
}

XadesResult verify_xades(const tree::XmlTree& tree, const tree::XmlElement& signature,
                         std::span<const std::uint8_t> bytes, bool in_container, const ContentResolver& resolver,
                         const XadesTrust& trust) {
  FoundSignature found{&signature, {}};
  // The root has no ancestors, so its path stays empty. For any other element the path is looked
  // up, and an element that is not in this tree gets an unverifiable report.
  if (tree.root && &signature != tree.root.get()) {
    auto path = tree::xml_path_to(*tree.root, signature);
    if (!path) return {failure_report(Malformed{"SignedInfo yok"}, nullptr), {}};
    found.ancestors = std::move(*path);
  }
  return verify_xades(xades_document(tree, bytes, in_container), found, resolver, trust);
}

namespace {

// What the user reads for a document the reader refuses because another reader would show another one; the
// reader's own words follow for the support desk.
std::optional<std::string_view> refusal_reason_tr(std::string_view error) {
  struct Row {
    std::string_view needle;
    std::string_view reason;
  };
  static constexpr Row kRows[] = {
      {"outside the root element", "kök öğenin dışında metin var"},
      {"multiple root elements", "kök öğeden sonra ikinci bir öğe var"},
      {"declared encoding", "belgenin bildirdiği karakter kodlaması UTF-8 ya da US-ASCII değil; diğer programlar "
                            "metni başka türlü çözer"},
      {"declared US-ASCII", "US-ASCII bildiren belgede ASCII dışı bayt var"},
      {"external DTD", "belge dış bir DTD'ye başvuruyor; DTD okuyan programlar belgeye başka değerler ekleyebilir"},
      {"is not bound", "tanımsız bir ad alanı öneki kullanılmış"},
      {"the prefix xml", "ad alanı bildirimi XML ad alanı kurallarına uymuyor"},
      {"the prefix xmlns", "ad alanı bildirimi XML ad alanı kurallarına uymuyor"},
      {"the xmlns namespace", "ad alanı bildirimi XML ad alanı kurallarına uymuyor"},
      {"the XML namespace", "ad alanı bildirimi XML ad alanı kurallarına uymuyor"},
      {"bound to no namespace", "ad alanı bildirimi XML ad alanı kurallarına uymuyor"},
      {"twice in namespace", "bir öğede aynı öznitelik iki kez var"},
      {"duplicate attribute", "bir öğede aynı öznitelik iki kez var"},
      {"invalid element name", "XML adı olmayan bir öğe adı var"},
      {"invalid attribute name", "XML adı olmayan bir öznitelik adı var"},
      {"invalid processing instruction target", "XML adı olmayan bir işlem yönergesi adı var"},
      {"invalid UTF-8", "geçersiz UTF-8 bayt dizisi var"},
      {"not allowed at byte", "XML'de izin verilmeyen bir karakter var"},
      {"XML declaration", "XML bildirimi hatalı"},
      {"XML version", "XML bildirimi hatalı"},
  };
  // The first row that matches wins. "the prefix xml" also matches messages about "the prefix
  // xmlns", which changes nothing because both rows give the same reason; a new row with its own
  // reason must stand before any shorter needle it contains.
  for (const Row& row : kRows) {
    if (error.find(row.needle) != std::string_view::npos) return row.reason;
  }
  return std::nullopt;
}

}  // namespace

std::string xml_too_big_result(std::string_view error) {
  // The node limit is recognised by its full text and answered as a size problem, not as a fault
  // in the document.
  if (error == tree::kXmlTooManyNodes) return std::string(kXmlTooBigNote);
  if (const auto reason = refusal_reason_tr(error)) {
    return fmt::format("XML okunamadı: {}; belge iyi biçimli XML değil ({}).", *reason, error);
  }
  // An error that no row explains is passed on as it is, without claiming that the XML is not well
  // formed.
  return fmt::format("XML okunamadı: {}", error);
}

VerifyReport verify_xml_signature_file(std::span<const std::uint8_t> bytes, const ContentResolver& resolver,
                                       const XadesTrust& trust) {
  // A file that is not read whole, or whose signatures are not all evaluated, is unverifiable; only one read
  // whole without a signature has none.
  if (bytes.size() > kMaxXmlFileBytes) return outcome_unverifiable(std::string(kXmlTooBigNote));
  auto tree = tree::xml_tree_parse(bytes, kXmlFileNodeLimit, kXmlFileMemoryBudget);
  if (!tree) return outcome_unverifiable(xml_too_big_result(tree.error()));
  std::vector<FoundSignature> found = find_signatures(*tree);
  if (found.empty()) return outcome_new({}, std::string(kNoXmlSignatureNote), 0);
  // Every element named Signature counts, whatever its namespace: one that is no XML signature gets a report of
  // its own saying so, and past the limit none is judged.
  if (found.size() > kMaxSignaturesPerFile) return outcome_unverifiable(std::string(kXmlTooBigNote));
  const XadesDocument document = xades_document(*tree, bytes, false);
  std::vector<SignatureReport> reports;
  // Only the report is kept; the covered names still reach the user, since verify_xades has
  // written them into the note.
  for (const FoundSignature& f : found) reports.push_back(verify_xades(document, f, resolver, trust).report);
  // Taken before the next line moves the vector away.
  const std::uint64_t count = reports.size();
  return outcome_new(std::move(reports), std::nullopt, count);
}

}  // namespace dravik_qes_core::verify::xades
