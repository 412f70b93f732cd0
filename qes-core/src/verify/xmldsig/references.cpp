// Reference digest checks with signature-wrapping guards, and the streaming of reference data into a digest.
#include "verify/xmldsig/references.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/base64.h"
#include "verify/c14n/c14n.h"
#include "verify/tree/accessors.h"
#include "verify/xmldsig/objects.h"
#include "verify/xmldsig/shape.h"

namespace dravik_qes_core::verify::xmldsig {

namespace {

// Checks the digest of one Reference against the data it points to, and streams the data of chosen
// references into a sink. Each check first settles the transforms and, for an #id, that exactly
// one element of the right kind in the right place is meant; only then does it canonicalize, hash
// and compare Base64 text. The outcome keeps a digest that differs (RefDigestMismatch) apart from
// input that is not handled (RefUnsupported) and from a missing DigestValue (RefMalformed). The
// detached check works on bytes given by the caller and shares computed digests through a cache
// the caller owns.
constexpr std::string_view kNoDigestValue = "DigestValue yok";
constexpr std::string_view kOuterInstruction = "belge düzeyi işlem yönergesi desteklenmiyor";
constexpr std::string_view kEnvelopingNoExc = "enveloping Object referansı explicit exc-c14n içermiyor";
constexpr std::string_view kNotOwnObject = "#id hedefi bu imzanın kendi ds:Object'i değil";
constexpr std::string_view kObjectNoContent = "enveloping Object içerik taşımıyor (yalnız QualifyingProperties)";
constexpr std::string_view kNotSignedProperties = "#id hedefi XAdES SignedProperties değil (namespace/ad)";
constexpr std::string_view kSignedPropsOutside =
    "SignedProperties bu imzanın kendi ds:Object'i içinde değil (XSW koruması)";
constexpr std::string_view kTooManyQualifying = "QualifyingProperties sayısı desteklenen sınırı aşıyor";
constexpr std::string_view kTargetMismatch = "QualifyingProperties/@Target bu imzanın Id'sine işaret etmiyor";
constexpr std::string_view kXmlInheritance = "inclusive C14N: üst öğelerden xml:* öznitelik devralımı desteklenmiyor";
constexpr std::string_view kDetachedTransform = "detached referans dönüşümü bu sürümde desteklenmiyor";

std::string not_single(std::string_view id, std::size_t count) {
  return fmt::format("#{} tek bir elemana çözülmüyor ({} eşleşme); XSW koruması gereği doğrulanmadı", id, count);
}

// A missing DigestMethod or Algorithm gives an empty view, which no digest kind matches, so it
// ends in a refusal and not in a default algorithm.
std::string_view digest_method_of(const XmlElement& reference) {
  const XmlElement* dm = tree::xml_child(reference.children, "DigestMethod");
  return dm ? tree::xml_attr_unprefixed(dm->attributes, "Algorithm").value_or(std::string_view()) : std::string_view();
}

RefUnsupported refuse_digest(std::string_view uri) { return RefUnsupported{"DigestMethod: " + std::string(uri)}; }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Digest of `rendered` compared, as Base64 text, with the compacted DigestValue.
ReferenceCheck compare_digest(std::string_view method, std::string_view rendered, const std::string& expected,
                              const XmlElement* matched) {
  // An unknown method is reported as unsupported before any hashing, so it cannot be mistaken for
  // changed data.
  const auto kind = reference_digest_of_uri(method);
  if (!kind) return refuse_digest(method);
  const std::string b64 = util::base64_encode(c14n::digest_of(*kind, bytes_of(rendered)));
  // The texts must be equal character for character, padding included; `expected` must already be
  // free of white space, which element_text_compact sees to.
  if (b64 == expected) return RefMatched{matched};
  return RefDigestMismatch{};
}

// Compares node addresses one level down, so an element nested deeper or an equal one elsewhere
// does not count.
bool is_direct_child(const XmlElement& parent, const XmlElement& element) {
  return std::any_of(parent.children.begin(), parent.children.end(),
                     [&](const tree::XmlNode& n) { return tree::as_element(n) == &element; });
}

bool any_xml_attribute(const tree::ElementPath& path) {
  return std::any_of(path.begin(), path.end(),
                     [](const XmlElement* e) { return tree::xml_has_xml_attribute(e->attributes); });
}

}  // namespace

// Returns all matches instead of the first, because callers must refuse an Id that occurs twice:
// it would be open which element the digest covers. Without a root the list is empty, so a caller
// that found one match may dereference tree.root.
std::vector<const XmlElement*> elements_with_id(const XmlTree& tree, std::string_view id) {
  std::vector<const XmlElement*> out;
  if (tree.root) tree::xml_find_by_id(*tree.root, id, out);
  return out;
}

ReferenceCheck check_enveloping_object_reference(const XmlTree& tree, const XmlElement& signature,
                                                 const XmlElement& reference, std::string_view id) {
  // A stylesheet instruction outside the root changes what a reader shows of the enveloped content as much as
  // of a whole document: refused for both.
  if (tree.has_outer_pi) return RefUnsupported{std::string(kOuterInstruction)};
  const XmlElement* transforms = tree::xml_child(reference.children, "Transforms");
  // Elsewhere a missing Transforms means inclusive canonicalization; here exc-c14n has to be
  // written out, so there is no default to fall back on.
  if (transforms == nullptr) return RefUnsupported{std::string(kEnvelopingNoExc)};
  if (auto bad = transforms_shape(*transforms)) return RefUnsupported{std::move(*bad)};
  bool any = false;
  for (const auto& child : transforms->children) {
    const XmlElement* t = tree::as_element(child);
    if (t == nullptr) continue;
    const std::string_view uri = tree::xml_attr_unprefixed(t->attributes, "Algorithm").value_or(std::string_view());
    // Just the exc-c14n form without comments passes; enveloped-signature and the inclusive forms
    // are refused with their URI in the text.
    if (uri != kExcC14n) return RefUnsupported{"Transform: " + std::string(uri)};
    if (has_inclusive_namespaces(*t)) return RefUnsupported{"exc-c14n InclusiveNamespaces"};
    any = true;
  }
  // Reached when Transforms holds no element, for example only white space; treated the same as no
  // Transforms.
  if (!any) return RefUnsupported{std::string(kEnvelopingNoExc)};
  const auto found = elements_with_id(tree, id);
  if (found.size() != 1) return RefUnsupported{not_single(id, found.size())};
  const XmlElement& object = *found.front();
  // The Object must sit directly under this signature. One with the right Id in another signature
  // or elsewhere in the document is not what this signature envelops.
  if (!is_ds_element(tree, object, "Object") || !is_direct_child(signature, object)) {
    return RefUnsupported{std::string(kNotOwnObject)};
  }
  // An Object holding nothing but QualifyingProperties has signature metadata and no user content,
  // so a match on it must not be reported as signed content.
  if (!object_carries_content(tree, object)) return RefUnsupported{std::string(kObjectNoContent)};
  const std::string_view method = digest_method_of(reference);
  const auto expected = element_text_compact(tree::xml_child(reference.children, "DigestValue"));
  if (!expected) return RefMalformed{std::string(kNoDigestValue)};
  // The object was found by searching from the root, so a path to it exists and is dereferenced
  // without a test.
  const auto path = tree::xml_path_to(*tree.root, object);
  // Prefixes used in the Object may be declared on its ancestors; the subtree renderer needs those
  // declarations to write them where they are used.
  const std::string rendered = c14n::c14n_exclusive_subtree(object, tree::xml_in_scope_namespaces(*path));
  // The object is handed back in RefMatched so the caller knows which element the digest covered.
  return compare_digest(method, rendered, *expected, &object);
}

ReferenceCheck check_signed_properties_reference(const XmlTree& tree, const XmlElement& signature,
                                                 const XmlElement& reference, std::string_view id) {
  const std::string_view type = tree::xml_attr_unprefixed(reference.attributes, "Type").value_or(std::string_view());
  // Decided by the Type attribute before the target is searched for; a reference without Type
  // fails here with an empty value in the text.
  if (!is_signed_properties_type(type)) {
    return RefUnsupported{fmt::format("#id referans Type'ı XAdES SignedProperties değil ({})", type)};
  }
  // Restricted reading: plain C14N 1.0 and exc-c14n pass, while enveloped-signature, C14N 1.1 and
  // the comment-keeping forms are refused. No Transforms means inclusive.
  const auto transforms = read_reference_transforms(reference, false);
  if (const auto* refused = std::get_if<RefUnsupported>(&transforms)) return *refused;
  const bool inclusive = std::get<TransformSet>(transforms).inclusive;
  const auto found = elements_with_id(tree, id);
  if (found.size() != 1) return RefUnsupported{not_single(id, found.size())};
  const XmlElement& props = *found.front();
  // The Id alone is not enough: an element of another name or namespace carrying the same Id must
  // not stand in for the signed properties.
  if (props.local != "SignedProperties" || !is_xades_namespace(tree::xml_namespace_uri(*tree.root, props))) {
    return RefUnsupported{std::string(kNotSignedProperties)};
  }
  const XmlElement* holder = nullptr;
  for (const auto& child : signature.children) {
    const XmlElement* e = tree::as_element(child);
    if (e == nullptr || !is_ds_element(tree, *e, "Object")) continue;
    // The path search serves as a containment test at any depth: the Object that yields a path to
    // the properties holds them. Searching only this signature's own children ties the properties
    // to it.
    if (tree::xml_path_to(*e, props)) {
      holder = e;
      break;
    }
  }
  if (holder == nullptr) return RefUnsupported{std::string(kSignedPropsOutside)};
  const auto qualifying = object_qualifying_properties(*holder);
  if (!qualifying) return RefUnsupported{std::string(kTooManyQualifying)};
  for (const XmlElement* q : *qualifying) {
    if (!is_xades_namespace(tree::xml_namespace_uri(*tree.root, *q))) continue;
    const auto target = tree::xml_attr(q->attributes, "Target");
    const auto sig_id = tree::xml_attr(signature.attributes, "Id");
    // Compared only when both attributes exist; if either is missing there is nothing to
    // contradict.
    if (target && sig_id) {
      std::string_view t = *target;
      while (t.starts_with('#')) t.remove_prefix(1);
      if (t != *sig_id) return RefUnsupported{std::string(kTargetMismatch)};
    }
    break;
  }
  const std::string_view method = digest_method_of(reference);
  const auto expected = element_text_compact(tree::xml_child(reference.children, "DigestValue"));
  if (!expected) return RefMalformed{std::string(kNoDigestValue)};
  const auto path = tree::xml_path_to(*tree.root, props);
  const auto inherited = tree::xml_in_scope_namespaces(*path);
  std::string rendered;
  if (inclusive) {
    // Inclusive canonicalization copies xml:* attributes such as xml:lang from ancestors onto the
    // subtree's top element. That is not done here, so the text would differ from what was signed;
    // refusing avoids a false mismatch. Exclusive canonicalization does not inherit them and needs
    // no such check.
    if (any_xml_attribute(*path)) return RefUnsupported{std::string(kXmlInheritance)};
    rendered = c14n::c14n_inclusive_subtree(props, inherited);
  } else {
    rendered = c14n::c14n_exclusive_subtree(props, inherited);
  }
  // No object is passed, since a match here covers properties and not an enveloped ds:Object.
  return compare_digest(method, rendered, *expected, nullptr);
}

// Hashes the caller's bytes as they are; `uri` is used just as part of the cache key. The key does
// not include the content, so one cache must always see the same bytes for the same URI.
ReferenceCheck check_detached_reference(const XmlElement& reference, std::string_view uri,
                                        std::span<const std::uint8_t> content, DetachedDigestCache& cache) {
  if (const XmlElement* transforms = tree::xml_child(reference.children, "Transforms")) {
    // An empty Transforms element changes nothing and passes; any element in it would ask for
    // processing the raw bytes do not get.
    const bool any_element = std::any_of(transforms->children.begin(), transforms->children.end(),
                                         [](const tree::XmlNode& n) { return tree::as_element(n) != nullptr; });
    if (any_element) return RefUnsupported{std::string(kDetachedTransform)};
  }
  const std::string_view method = digest_method_of(reference);
  const auto expected = element_text_compact(tree::xml_child(reference.children, "DigestValue"));
  if (!expected) return RefMalformed{std::string(kNoDigestValue)};
  auto key = std::make_pair(std::string(uri), std::string(method));
  // A hit may skip the method check, because entries are stored only after reference_digest_of_uri
  // accepted the method. The entry is the computed digest and not a verdict, so two references to
  // one URI with different DigestValues each get their own answer.
  if (const auto it = cache.find(key); it != cache.end()) {
    if (it->second == *expected) return RefMatched{};
    return RefDigestMismatch{};
  }
  const auto kind = reference_digest_of_uri(method);
  if (!kind) return refuse_digest(method);
  std::string b64 = util::base64_encode(c14n::digest_of(*kind, content));
  // Must come before the emplace, which moves the text out of b64.
  const bool equal = b64 == *expected;
  cache.emplace(std::move(key), std::move(b64));
  if (equal) return RefMatched{};
  return RefDigestMismatch{};
}

// Feeds the canonical form of the document into one SHA-512 sink. `leave_out` may be null;
// digest_reference_data passes the signature in the same place to drop an enveloped signature.
std::vector<std::uint8_t> document_digest_sha512(const XmlElement& root, const XmlElement* leave_out, bool inclusive) {
  c14n::DigestSink sink(c14n::DigestKind::Sha512);
  if (inclusive) {
    c14n::c14n_inclusive_document(root, leave_out, sink);
  } else {
    c14n::c14n_exclusive_document(root, leave_out, sink);
  }
  return sink.finish();
}

// A reference without Type counts as not SignedProperties and is therefore selected.
bool reference_not_signed_properties(const XmlElement& reference) {
  return !is_signed_properties_type(tree::xml_attr_unprefixed(reference.attributes, "Type").value_or(std::string_view()));
}

ReferenceSelect reference_in_list(std::vector<const XmlElement*> list) {
  // The list is moved into the closure, but its entries stay plain pointers matched by address:
  // the tree must outlive the selector, and a copied element would not match.
  return [list = std::move(list)](const XmlElement& reference) {
    return std::find(list.begin(), list.end(), &reference) != list.end();
  };
}

bool reference_any(const XmlElement&) { return true; }

// Reads the transforms itself instead of using read_reference_transforms, because it must tell "no
// canonicalization named" from "inclusive named": the first takes the caller's default for a whole
// document and is refused for an #id. Failures carry no text, just false.
bool digest_reference_data(const XmlTree& tree, const XmlElement& signature, bool default_inclusive,
                           const ReferenceSelect& select, c14n::CanonicalSink& sink) {
  const XmlElement* signed_info = tree::xml_child(signature.children, "SignedInfo");
  if (signed_info == nullptr || !tree.root) return false;
  enum class Form { None, Inclusive, Exclusive };
  for (const auto& child : signed_info->children) {
    const XmlElement* reference = tree::as_element(child);
    if (reference == nullptr || reference->local != "Reference" || !select(*reference)) continue;
    const auto uri = tree::xml_attr_unprefixed(reference->attributes, "URI");
    // Without a URI the data belongs to the application and cannot be found in the tree.
    if (!uri) return false;
    // None means no canonicalization has been named so far; it is not the same as Inclusive.
    Form form = Form::None;
    bool enveloped = false;
    bool c14n_seen = false;
    if (const XmlElement* transforms = tree::xml_child(reference->children, "Transforms")) {
      if (transforms_shape(*transforms)) return false;
      for (const auto& tc : transforms->children) {
        const XmlElement* t = tree::as_element(tc);
        if (t == nullptr) continue;
        const std::string_view alg = tree::xml_attr_unprefixed(t->attributes, "Algorithm").value_or(std::string_view());
        if (alg == kExcC14n) {
          if (has_inclusive_namespaces(*t)) return false;
          form = Form::Exclusive;
        } else if (alg == kC14n10) {
          form = Form::Inclusive;
        } else if (alg == kEnvelopedSignature) {
          // After a canonicalization it would read a document parsed again from octets, as the verifier
          // refuses to; before one, the node-set is rendered in the form read next, else the default one.
          if (c14n_seen) return false;
          enveloped = true;
          form = Form::None;
          continue;
        } else {
          return false;
        }
        // A second canonicalization is refused. By now `form` has been overwritten, which does no
        // harm because the function leaves at once.
        if (c14n_seen) return false;
        c14n_seen = true;
      }
    }
    if (uri->empty()) {
      // Instructions outside the root are not supported, and when the signature is itself the
      // root, leaving it out would leave no document to render.
      if (tree.has_outer_pi || (&signature == tree.root.get() && enveloped)) return false;
      // With default_inclusive true, enveloped-signature alone renders inclusively, while
      // enveloped-signature plus exc-c14n renders exclusively.
      const bool inclusive = form == Form::None ? default_inclusive : form == Form::Inclusive;
      const XmlElement* leave_out = enveloped ? &signature : nullptr;
      if (inclusive) {
        c14n::c14n_inclusive_document(*tree.root, leave_out, sink);
      } else {
        c14n::c14n_exclusive_document(*tree.root, leave_out, sink);
      }
      continue;
    }
    // An #id must name its canonicalization and cannot use enveloped-signature; external URIs end
    // here too.
    if (!uri->starts_with('#') || form == Form::None || enveloped) return false;
    const std::string_view id = uri->substr(1);
    if (!is_signed_properties_type(tree::xml_attr_unprefixed(reference->attributes, "Type").value_or(std::string_view()))) {
      return false;
    }
    const auto found = elements_with_id(tree, id);
    if (found.size() != 1 || found.front()->local != "SignedProperties") return false;
    const auto path = tree::xml_path_to(*tree.root, *found.front());
    if (!path) return false;
    const auto inherited = tree::xml_in_scope_namespaces(*path);
    if (form == Form::Exclusive) {
      // A subtree is rendered to a string and then appended, so the sink receives the references
      // back to back with no separator between them.
      sink.append(c14n::c14n_exclusive_subtree(*found.front(), inherited));
    } else {
      // Same limit as in check_signed_properties_reference: inherited xml:* attributes are not
      // rendered.
      if (any_xml_attribute(*path)) return false;
      sink.append(c14n::c14n_inclusive_subtree(*found.front(), inherited));
    }
  }
  // Also reached when `select` picked no reference; the sink has then received nothing, so true
  // does not prove that data was written.
  return true;
}

}  // namespace dravik_qes_core::verify::xmldsig
