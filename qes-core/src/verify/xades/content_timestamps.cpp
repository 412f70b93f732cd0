/*
 * Recomputes the digest of the data each signed content timestamp covers and hands the token and
 * digest pairs to the proof-of-existence check. The signed properties are first tied to SignedInfo
 * through their one matching reference; a cursor then walks the timestamp elements below them.
 * Each token is evaluated before anything is hashed for it, and a key of imprint algorithm,
 * canonical form and listed ids is looked up in a cache. Cursor and cache serve one signature,
 * since the key does not say which signature it belongs to.
 */
#include "verify/xades/content_timestamps.h"

#include <algorithm>
#include <utility>

#include "verify/timestamp_eval.h"
#include "verify/timestamp_proof.h"
#include "verify/xades/encapsulated.h"
#include "verify/xmldsig/algorithms.h"
#include "verify/xmldsig/references.h"

namespace dravik_qes_core::verify::xades {
namespace {

using xmldsig::kC14n10;
using xmldsig::kExcC14n;

bool is_timestamp_name(std::string_view local) {
  return local == "IndividualDataObjectsTimeStamp" || local == "AllDataObjectsTimeStamp";
}

// The path of a child of the last element of `parents`.
tree::ElementPath below(std::span<const XmlElement* const> parents, const XmlElement& element) {
  tree::ElementPath path(parents.begin(), parents.end());
  path.push_back(&element);
  return path;
}

// The listed references, in the order of the ids, which must follow SignedInfo order without repetition; each
// found by its own unprefixed Id and none of them the SignedProperties reference.
std::optional<std::vector<const XmlElement*>> listed_references(const SignatureScope& scope,
                                                                const std::vector<std::string>& ids) {
  // An empty list is refused because it differs from an absent one: a key without ids selects the
  // references in general, a list just those it names.
  if (ids.empty() || ids.size() > kMaxIncludes) return std::nullopt;
  const XmlElement* signed_info = tree::xml_child(scope.signature->children, "SignedInfo");
  if (signed_info == nullptr) return std::nullopt;
  std::vector<const XmlElement*> references;
  for (const XmlElement* e : child_elements(*signed_info)) {
    if (e->local == "Reference") references.push_back(e);
  }
  std::vector<const XmlElement*> selected;
  std::optional<std::size_t> previous;
  for (const std::string& id : ids) {
    const auto found = xmldsig::elements_with_id(*scope.tree, id);
    if (found.size() != 1) return std::nullopt;
    const auto at = std::find(references.begin(), references.end(), found.front());
    if (at == references.end()) return std::nullopt;
    const auto j = static_cast<std::size_t>(at - references.begin());
    if (tree::xml_attr_unprefixed((*at)->attributes, "Id") != std::optional<std::string_view>(id)) return std::nullopt;
    // The signed properties hold the timestamp itself, so a token inside them cannot cover them.
    if (xmldsig::is_signed_properties_type(tree::xml_attr((*at)->attributes, "Type").value_or(""))) return std::nullopt;
    // With references 0, 1 and 2, ids that resolve to 0 and 2 pass; 2 then 0, or 0 twice, stop
    // here.
    if (previous && j <= *previous) return std::nullopt;
    previous = j;
    selected.push_back(*at);
  }
  return selected;
}

// Feeds the selected references' data straight into the digest state. If the selection or the
// feeding fails, `done` stays false and the partly fed state is dropped, so no digest of
// incomplete data gets out.
std::optional<x509::Der> covered_digest(const SignatureScope& scope, const TimestampDigestKey& key) {
  DigestState state = digest_state_new(key.hash);
  const bool inclusive = !key.exclusive;
  bool done = false;
  if (!key.ids) {
    done = xmldsig::digest_reference_data(*scope.tree, *scope.signature, inclusive,
                                          xmldsig::reference_not_signed_properties, state);
  } else if (auto selected = listed_references(scope, *key.ids)) {
    done = xmldsig::digest_reference_data(*scope.tree, *scope.signature, inclusive,
                                          xmldsig::reference_in_list(std::move(*selected)), state);
  }
  if (!done) return std::nullopt;
  return digest_finish(state);
}

}  // namespace

std::vector<const XmlElement*> data_object_timestamp_elements(std::span<const XmlElement* const> children,
                                                              std::span<const XmlElement* const> parents) {
  std::vector<const XmlElement*> out;
  // Counts names, not results: the ninth element so named ends the scan even if some of the first
  // eight were dropped for their namespace, which bounds the namespace lookups.
  std::size_t named = 0;
  for (const XmlElement* e : children) {
    if (!is_timestamp_name(e->local.view())) continue;
    // Every element so named counts, whatever its namespace.
    if (++named > kMaxDataObjectTimestamps) break;
    if (xmldsig::is_xades_namespace(namespace_under(parents, *e))) out.push_back(e);
  }
  return out;
}

// None means either the end or a failure, so the caller has to look at `failed` once its loop
// stops. A URI of "#r1" gives "r1"; "#" alone, a URI without the hash, or a referencedData other
// than exactly "true" fails.
std::optional<std::string> next_include_id(IncludeCursor& cursor, std::span<const XmlElement* const> parents) {
  if (cursor.next >= cursor.includes.size()) return std::nullopt;
  const XmlElement& include = *cursor.includes[cursor.next++];
  const auto referenced = tree::xml_attr_unprefixed(include.attributes, "referencedData");
  const auto uri = tree::xml_attr_unprefixed(include.attributes, "URI");
  if (!xmldsig::is_xades_namespace(namespace_under(parents, include)) || referenced != "true" || !uri ||
      uri->size() < 2 || uri->front() != '#') {
    cursor.failed = true;
    return std::nullopt;
  }
  return std::string(uri->substr(1));
}

// An element without one decodable token is skipped, but once the token decodes the item is
// returned whatever follows, with the digest left out on failure. The cursor moves on before the
// element is examined, so repeated calls never see it twice.
std::optional<DataObjectTimestamp> next_data_object_timestamp(DataObjectTimestampCursor& cursor,
                                                              const SignatureScope& scope,
                                                              const ContentTimestampTrust& trust,
                                                              TimestampDigestCache& cache) {
  while (cursor.next < cursor.elements.size()) {
    const XmlElement& element = *cursor.elements[cursor.next++];
    // 1, 2. Exactly one timestamp child, and a token that decodes from it.
    std::size_t held = 0;
    for (const XmlElement* c : child_elements(element)) {
      if (c->local == "XMLTimeStamp" || c->local == "EncapsulatedTimeStamp") ++held;
    }
    // A lone XMLTimeStamp passes this count and is dropped by the next step, which finds no
    // EncapsulatedTimeStamp to decode.
    if (held != 1) continue;
    auto token = read_encapsulated_timestamp(element.children);
    if (!token) continue;
    DataObjectTimestamp item{std::move(*token), std::nullopt};

    // 3. What it covers; any failure leaves the digest out.
    const auto method = read_property_c14n_method(element.children);
    if (method && *method != kExcC14n && *method != kC14n10) return item;
    // With no method named this is false, which makes inclusive C14N 1.0 the default.
    const bool exclusive = method && *method == kExcC14n;
    if (!evaluate_signature_timestamp(item.token, trust.anchors, trust.certificates, trust.now)) return item;
    const x509::DigestAlgId alg = timestamp_hash_alg(item.token);
    // None has to leave before the cast below: digest_state_new picks an algorithm for every id,
    // so the data would be hashed with one the token never named.
    if (alg == x509::DigestAlgId::None) return item;
    TimestampDigestKey key{static_cast<std::uint8_t>(alg), exclusive, std::nullopt};
    if (element.local == "IndividualDataObjectsTimeStamp") {
      const tree::ElementPath parents = below(cursor.parents, element);
      IncludeCursor includes;
      for (const XmlElement* c : child_elements(element)) {
        if (c->local != "Include") continue;
        includes.includes.push_back(c);
        if (includes.includes.size() > kMaxIncludes) return item;
      }
      // Going on with no ids set would select the references as for AllDataObjectsTimeStamp, so a
      // missing Include has to end here.
      if (includes.includes.empty()) return item;
      std::vector<std::string> ids;
      while (auto id = next_include_id(includes, parents)) ids.push_back(std::move(*id));
      if (includes.failed) return item;
      key.ids = std::move(ids);
    }
    // Keys and results run in parallel, so the index of the key found is the index of its result.
    // The same ids in another order make a different key.
    const auto hit = std::find(cache.keys.begin(), cache.keys.end(), key);
    if (hit != cache.keys.end()) {
      item.covered_digest = cache.results[static_cast<std::size_t>(hit - cache.keys.begin())];
      return item;
    }
    item.covered_digest = covered_digest(scope, key);
    // The key is moved only after covered_digest has read it, and both lists grow together, also
    // for a result of none.
    ++cache.computed;
    cache.keys.push_back(std::move(key));
    cache.results.push_back(item.covered_digest);
    return item;
  }
  return std::nullopt;
}

std::optional<TimestampProofSummary> content_timestamp_evidence(const SignatureScope& scope,
                                                                const std::vector<x509::Der>& anchors,
                                                                const SignerEvidence& pools, std::int64_t now) {
  const XmlTree& tree = *scope.tree;
  const XmlElement* signed_info = tree::xml_child(scope.signature->children, "SignedInfo");
  if (signed_info == nullptr || !tree.root) return std::nullopt;
  const XmlElement* reference = nullptr;
  for (const XmlElement* e : child_elements(*signed_info)) {
    if (!xmldsig::is_signed_properties_reference(*e)) continue;
    if (reference != nullptr) return std::nullopt;
    reference = e;
  }
  if (reference == nullptr) return std::nullopt;
  const auto uri = tree::xml_attr(reference->attributes, "URI");
  if (!uri || !uri->starts_with('#')) return std::nullopt;
  const std::string_view id = uri->substr(1);
  // Anything but a match ends here, before a timestamp is read, because timestamps in unmatched
  // properties would not be covered by the signature.
  if (!std::holds_alternative<xmldsig::RefMatched>(
          xmldsig::check_signed_properties_reference(tree, *scope.signature, *reference, id))) {
    return std::nullopt;
  }
  const auto found = xmldsig::elements_with_id(tree, id);
  if (found.size() != 1) return std::nullopt;
  const auto ancestors = tree::xml_path_to(*tree.root, *found.front());
  if (!ancestors) return std::nullopt;
  const tree::ElementPath path = below(*ancestors, *found.front());
  const XmlElement* holder = nullptr;
  for (const XmlElement* e : child_elements(*found.front())) {
    if (e->local != "SignedDataObjectProperties") continue;
    if (holder != nullptr) return std::nullopt;
    holder = e;
  }
  if (holder == nullptr || !xmldsig::is_xades_namespace(namespace_under(path, *holder))) return std::nullopt;

  DataObjectTimestampCursor cursor;
  cursor.parents = below(path, *holder);
  cursor.elements = data_object_timestamp_elements(child_elements(*holder), cursor.parents);
  TimestampDigestCache cache;
  const ContentTimestampTrust trust{anchors, pools.certificates, now};
  std::vector<TimestampCandidate> candidates;
  // An item without a digest is still passed on, so the proof step sees the token and the gap.
  while (auto item = next_data_object_timestamp(cursor, scope, trust, cache)) {
    candidates.push_back({std::move(item->token), std::move(item->covered_digest)});
  }
  return timestamp_proof_of_existence(candidates, pools, {}, anchors, now);
}

}  // namespace dravik_qes_core::verify::xades
