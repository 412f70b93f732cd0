#include "trust/chain.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include "asn1/der.h"
#include "asn1/oid_text.h"
#include "asn1/time.h"
#include "logging/log.h"
#include "trust/anchors.h"
#include "trust/cert_cache.h"
#include "trust/link_cache.h"
#include "x509/timestamping_usage.h"

namespace dravik_qes_core::trust {
namespace {

constexpr std::string_view kTarget = "dravik_qes_core::verify::chain";
constexpr std::size_t kMaxPath = 15;
constexpr unsigned kLinkBudget = 128;

using chain::ChainCode;
using chain::ChainWarning;
using chain::LeafValidity;

bool within_validity(const X509* cert, std::int64_t time) {
  auto nb = asn1::asn1_time_unix(X509_get0_notBefore(cert));
  auto na = asn1::asn1_time_unix(X509_get0_notAfter(cert));
  return nb && na && *nb <= time && time <= *na;
}

const std::set<std::string_view>& handled_critical() {
  static const std::set<std::string_view> handled = {
      "2.5.29.19", "2.5.29.15", "2.5.29.14", "2.5.29.35", "2.5.29.31",         "2.5.29.46", "1.3.6.1.5.5.7.1.1",
      "1.3.6.1.5.5.7.1.11", "2.5.29.17", "2.5.29.18", "2.5.29.9", "1.3.6.1.5.5.7.1.3", "2.5.29.32",
      "1.3.6.1.5.5.7.48.1.5"};
  return handled;
}

constexpr std::string_view kEkuOid = "2.5.29.37";
constexpr std::string_view kTimeStamping = "1.3.6.1.5.5.7.3.8";
constexpr std::string_view kOcspSigning = "1.3.6.1.5.5.7.3.9";
constexpr std::array<std::string_view, 5> kSigningPurposes = {"2.5.29.37.0", "1.3.6.1.5.5.7.3.36",
                                                              "1.3.6.1.5.5.7.3.4", "1.3.6.1.4.1.311.10.3.12",
                                                              "1.2.840.113583.1.1.5"};

// The purposes of an extKeyUsage value; nullopt when it is not a DER SEQUENCE OF OBJECT IDENTIFIER.
std::optional<std::vector<std::string>> eku_purposes(const Der& value) {
  auto seq = asn1::der::whole_element(value, 0x30);
  auto items = seq ? asn1::der::split_elements(seq->content) : std::nullopt;
  if (!items) return std::nullopt;
  std::vector<std::string> out;
  for (const asn1::der::Tlv& item : *items) {
    auto oid = item.tag == 0x06 ? asn1::oid_of_element(item.whole.data(), item.whole.size()) : std::nullopt;
    if (!oid) return std::nullopt;
    out.push_back(std::move(*oid));
  }
  return out;
}

// One certificate the search may use. Decoded certificates come shared: the built-in ones decoded once per
// process when first tried, the others from the certificates kept by their bytes (an issuer or anchor met
// call after call is decoded once). A built-in certificate, and a caller's pool entry in strict DER, start
// undecoded, known by their subject and key bytes read in place: candidates are picked by name, and only
// those the search actually tries are decoded (a pool of many certificates carrying the same name would
// otherwise cost a decode each, and the built-in tables a decode of every one of them).
struct Node {
  static constexpr std::size_t kNotBuiltin = static_cast<std::size_t>(-1);

  mutable const SharedCert* entry = nullptr;  // null until decoded
  std::span<const std::uint8_t> raw;          // an undecoded entry's bytes
  std::span<const std::uint8_t> subject;
  std::span<const std::uint8_t> spki;
  std::size_t builtin = kNotBuiltin;  // the position in builtin_certs() of a built-in certificate
  mutable bool decode_failed = false;

  const X509* cert() const { return entry == nullptr ? nullptr : entry->cert; }
  // The entry's bytes until decoded, then its re-encoding.
  std::span<const std::uint8_t> der() const { return entry == nullptr ? raw : std::span<const std::uint8_t>(entry->der); }
};

Node node_of_entry(const SharedCert& entry) {
  Node n;
  n.entry = &entry;
  n.subject = entry.identity.subject;
  n.spki = entry.identity.spki;
  return n;
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool same_identity(const Node& a, const Node& b) { return same_bytes(a.subject, b.subject) && same_bytes(a.spki, b.spki); }

// The search form of each built-in certificate, made from its decoded form on first use and then shared
// read-only by every call and thread; null when the certificate does not decode.
const SharedCert* builtin_entry(std::size_t position) {
  struct Slot {
    std::once_flag once;
    std::optional<SharedCert> entry;
  };
  static const std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(builtin_certs().size());
  Slot& slot = slots[position];
  std::call_once(slot.once, [&] {
    if (const X509* cert = builtin_certs()[position].parsed()) slot.entry = shared_view(cert);
  });
  return slot.entry ? &*slot.entry : nullptr;
}

// The built-in certificates as undecoded nodes of one search (a search records in its nodes what it decoded).
std::vector<Node> builtin_nodes() {
  const std::vector<BuiltinCert>& certs = builtin_certs();
  std::vector<Node> out(certs.size());
  for (std::size_t i = 0; i < certs.size(); ++i) {
    out[i].raw = certs[i].der;
    out[i].subject = certs[i].identity.subject;
    out[i].spki = certs[i].identity.spki;
    out[i].builtin = i;
  }
  return out;
}

struct ChainContext {
  std::vector<std::shared_ptr<const SharedCert>>* held = nullptr;  // kept certificates used by this call
  std::vector<Node> builtins = builtin_nodes();
  std::vector<const Node*> pool;
  std::vector<const Node*> intermediates;
  std::vector<std::array<std::uint8_t, 32>> distrust;
  std::vector<const Node*> anchors;
  std::vector<std::span<const std::uint8_t>> anchor_ders;
  std::int64_t time = 0;
  unsigned link_attempts = 0;
  bool timestamp_mode = false;
  bool crl_signing = false;
  std::vector<ChainWarning> warnings;
};

// Decodes an entry left undecoded; false when it does not decode (it then takes no part in the search,
// as an entry that fails to parse never enters the pool).
bool ensure_decoded(ChainContext& ctx, const Node& n) {
  if (n.entry != nullptr) return true;
  if (n.decode_failed) return false;
  if (n.builtin != Node::kNotBuiltin) {
    n.entry = builtin_entry(n.builtin);
    n.decode_failed = n.entry == nullptr;
    return !n.decode_failed;
  }
  auto shared = shared_certificate(n.raw);
  if (!shared) {
    n.decode_failed = true;
    return false;
  }
  n.entry = shared.get();
  ctx.held->push_back(std::move(shared));
  return true;
}

// Whether a check of `child` under the key bytes `issuer_spki` may be answered from, and added to, the
// signatures already seen to verify: only when both encodings exist (an encoding that failed is empty, and
// two empty encodings would name two different checks alike).
bool link_rememberable(const SharedCert& child, std::span<const std::uint8_t> issuer_spki) {
  return !child.der.empty() && !issuer_spki.empty();
}

// The child's signature under the issuer's key, answered from the signatures already seen to verify when
// the same child bytes were checked under the same key bytes before.
x509::SignatureValueCheck link_signature(const SharedCert& child, const SharedCert& issuer) {
  const bool rememberable = link_rememberable(child, issuer.identity.spki);
  if (rememberable && link_known_verified(child.der_digest, issuer.spki_digest)) {
    return x509::SignatureValueCheck::Verified;
  }
  const x509::SignatureValueCheck check = x509::verify_link_signature(child.cert, issuer.cert);
  if (rememberable && check == x509::SignatureValueCheck::Verified) {
    remember_verified_link(child.der_digest, issuer.spki_digest);
  }
  return check;
}

// Lower is preferred when a step reports the failure of all its candidates.
int precedence(ChainCode code) {
  switch (code) {
    case ChainCode::DistrustedCertificate: return 0;
    case ChainCode::LinkUnverifiable: return 2;
    case ChainCode::LinkDisproven: return 3;
    default: return 1;
  }
}

void keep_best(std::optional<ChainCode>& best, ChainCode code) {
  if (!best || precedence(code) < precedence(*best)) best = code;
}

// The leaf's key and extended key usage for the mode, and every certificate's critical extensions.
// Returns the failure code; sets `eku_warning` when the leaf passes with the non-signing warning.
std::optional<ChainCode> extension_checks(const ChainContext& ctx, const X509* cert, bool is_leaf,
                                          bool& eku_warning) {
  if (is_leaf && !ctx.crl_signing) {
    // A timestamping authority needs its purpose stated, critical and alone; an absent list allows nothing.
    if (ctx.timestamp_mode && !x509::timestamping_only(cert)) return ChainCode::LeafExtKeyUsageNotPermitted;
    if (auto ku = x509::find_extension(cert, "2.5.29.15")) {
      auto bits = x509::key_usage_bits(*ku);
      if (!bits || (*bits & 0x3) == 0) return ChainCode::LeafKeyUsageNotSigning;
    }
    if (auto eku = x509::find_extension(cert, kEkuOid)) {
      auto purposes = eku_purposes(*eku);
      if (!purposes) return ChainCode::LeafExtKeyUsageNotPermitted;
      auto has = [&](std::string_view oid) { return std::find(purposes->begin(), purposes->end(), oid) != purposes->end(); };
      if (!ctx.timestamp_mode && !std::any_of(kSigningPurposes.begin(), kSigningPurposes.end(), has)) {
        const bool other = std::any_of(purposes->begin(), purposes->end(), [](const std::string& p) {
          return p != kTimeStamping && p != kOcspSigning;
        });
        if (!other) return ChainCode::LeafExtKeyUsageNotPermitted;
        eku_warning = true;
      }
    }
  }
  if (chain::unhandled_critical_extension(cert, is_leaf)) return ChainCode::UnhandledCriticalExtension;
  return std::nullopt;
}

std::string signature_oid(const X509* cert) { return asn1::oid_dotted(OBJ_nid2obj(X509_get_signature_nid(cert))); }

std::string outer_sig_oid(const X509* cert) {
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, cert);
  const ASN1_OBJECT* obj = nullptr;
  if (alg != nullptr) X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
  std::string text = asn1::oid_dotted(obj);
  return text.empty() ? signature_oid(cert) : text;
}

std::optional<ChainCode> chain_hop(ChainContext& ctx, std::vector<const Node*>& path, unsigned depth) {
  const Node& current = *path.back();
  const SharedCert& entry = *current.entry;  // every certificate on the path is decoded
  const X509* cert = entry.cert;
  const std::size_t hop = path.size();
  const std::string cert_id = digest_short_id(entry.der_digest);

  if (!ctx.distrust.empty()) {
    std::array<std::uint8_t, 32> digest{};
    SHA256(current.spki.data(), current.spki.size(), digest.data());
    if (std::find(ctx.distrust.begin(), ctx.distrust.end(), digest) != ctx.distrust.end()) {
      logging::warn(kTarget, "chain::evaluate: hop {} — cert {} is on the distrust list", hop, cert_id);
      return ChainCode::DistrustedCertificate;
    }
  }

  const bool self_issued = entry.self_issued;
  const bool is_anchor =
      std::any_of(ctx.anchor_ders.begin(), ctx.anchor_ders.end(),
                  [&](std::span<const std::uint8_t> a) { return same_bytes(a, current.der()); }) ||
      (self_issued &&
       std::any_of(ctx.anchors.begin(), ctx.anchors.end(), [&](const Node* a) { return same_identity(*a, current); }));
  if (is_anchor) {
    logging::debug(kTarget, "chain::evaluate: hop {} — cert {} IS a trusted anchor — chain trusted", hop, cert_id);
    return std::nullopt;
  }

  if (path.size() > kMaxPath) return ChainCode::PathTooLong;

  bool eku_warning = false;
  if (auto code = extension_checks(ctx, cert, path.size() == 1, eku_warning)) {
    logging::warn(kTarget, "chain::evaluate: hop {} — cert {} rejected on its extensions: {}", hop, cert_id,
                  chain_code_name(*code));
    return code;
  }
  if (eku_warning) {
    logging::warn(kTarget, "chain::evaluate: leaf {} — {} (non-blocking)", cert_id, "LEAF_EXT_KEY_USAGE_NOT_SIGNING");
    if (std::find(ctx.warnings.begin(), ctx.warnings.end(), ChainWarning::LeafExtKeyUsageNotSigning) ==
        ctx.warnings.end()) {
      ctx.warnings.push_back(ChainWarning::LeafExtKeyUsageNotSigning);
    }
  }

  if (self_issued) {
    logging::debug(kTarget,
                   "chain::evaluate: hop {} — cert {} is self-signed but not a trusted anchor — dead end (this "
                   "cert's own root is not in trusted-roots/)",
                   hop, cert_id);
    return ChainCode::SelfSignedNotAnchor;
  }

  const Der issuer_name = x509::name_der(X509_get_issuer_name(cert));
  std::vector<const Node*> candidates;
  for (const Node* n : ctx.pool) {
    if (!same_bytes(n->subject, issuer_name) || n->decode_failed) continue;
    if (std::any_of(path.begin(), path.end(), [&](const Node* p) { return same_bytes(p->der(), n->der()); })) continue;
    if (std::any_of(candidates.begin(), candidates.end(), [&](const Node* c) { return same_bytes(c->der(), n->der()); })) {
      continue;
    }
    candidates.push_back(n);
  }
  auto rank = [&](const Node* n) {
    if (std::any_of(ctx.anchors.begin(), ctx.anchors.end(), [&](const Node* a) { return same_identity(*a, *n); })) {
      return 0;
    }
    if (std::any_of(ctx.intermediates.begin(), ctx.intermediates.end(),
                    [&](const Node* i) { return same_identity(*i, *n); })) {
      return 1;
    }
    return 2;
  };
  std::vector<std::pair<int, const Node*>> ranked;
  ranked.reserve(candidates.size());
  for (const Node* n : candidates) ranked.emplace_back(rank(n), n);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < ranked.size(); ++i) candidates[i] = ranked[i].second;

  auto no_issuer = [&] {
    if (logging::enabled(logging::Level::Warn, kTarget)) {
      std::string subjects = "[";
      for (std::size_t i = 0; i < ctx.pool.size(); ++i) {
        if (i > 0) subjects += ", ";
        subjects += fmt::format("\"{}\"", x509::short_id_of(ctx.pool[i]->subject));
      }
      subjects += "]";
      logging::warn(kTarget,
                    "chain::evaluate: hop {} — no issuer found for cert {} (looking for subject DN {}); pool has {} "
                    "certs with subject DNs: {}",
                    hop, cert_id, x509::short_id_of(issuer_name), ctx.pool.size(), subjects);
    }
    return ChainCode::NoIssuerFound;
  };
  if (candidates.empty()) return no_issuer();

  std::optional<ChainCode> best;
  bool any_candidate = false;
  for (const Node* cand : candidates) {
    // A signature already seen to verify under the same key bytes needs no check. Otherwise an undecoded
    // entry is first checked with its key bytes (or its kept decode): one that fails so needs no decode, and one that verifies is
    // decoded for the checks that follow without a second signature check. One that does not decode was
    // never a candidate: it is passed over.
    // A built-in candidate is decoded at most once per process, so it is decoded rather than checked by its
    // key bytes alone (which would decode its key again in every search).
    if (cand->builtin != Node::kNotBuiltin && !ensure_decoded(ctx, *cand)) continue;
    const bool rememberable = link_rememberable(entry, cand->spki);
    const Sha256 cand_key = cand->entry != nullptr ? cand->entry->spki_digest : sha256_of(cand->spki);
    std::optional<x509::SignatureValueCheck> link;
    if (rememberable && link_known_verified(entry.der_digest, cand_key)) {
      link = x509::SignatureValueCheck::Verified;
    } else if (cand->entry == nullptr) {
      // A kept decode of the same bytes answers as the decode would, with its key already made.
      const auto kept = kept_certificate(cand->raw);
      link = kept ? link_signature(entry, *kept) : x509::verify_link_signature_by_key(cert, cand->spki);
      if (rememberable && link == x509::SignatureValueCheck::Verified) remember_verified_link(entry.der_digest, cand_key);
    }
    if (link != x509::SignatureValueCheck::NotVerified && !ensure_decoded(ctx, *cand)) continue;
    any_candidate = true;
    if (ctx.link_attempts >= kLinkBudget) {
      logging::warn(kTarget, "chain::evaluate: link-attempt budget exhausted");
      return best.value_or(ChainCode::PathTooLong);
    }
    ++ctx.link_attempts;

    std::optional<ChainCode> failure;
    switch (link ? *link : link_signature(entry, *cand->entry)) {
      case x509::SignatureValueCheck::CannotVerify: failure = ChainCode::LinkUnverifiable; break;
      case x509::SignatureValueCheck::NotVerified: failure = ChainCode::LinkDisproven; break;
      case x509::SignatureValueCheck::Verified: break;
    }
    if (!failure) {
      // An issuer that is also an anchor is judged by the anchor's own certificate.
      const SharedCert* view = cand->entry;
      bool view_is_anchor = false;
      for (const Node* a : ctx.anchors) {
        if (same_identity(*a, *cand) && ensure_decoded(ctx, *a)) {
          view = a->entry;
          view_is_anchor = true;
          break;
        }
      }
      auto bc = x509::basic_constraints(view->cert);
      bool is_ca = bc && bc->ca;
      if (is_ca) {
        if (auto ku = x509::find_extension(view->cert, "2.5.29.15")) {
          auto bits = x509::key_usage_bits(*ku);
          is_ca = bits && (*bits & (1u << 5)) != 0;
        }
      }
      if (!is_ca) {
        failure = ChainCode::IssuerNotCa;
      } else if (bc->path_len && depth > *bc->path_len) {
        failure = ChainCode::PathLenExceeded;
      } else {
        const bool self_anchor = view_is_anchor && view->self_issued &&
                                 link_signature(*view, *view) == x509::SignatureValueCheck::Verified;
        if (!self_anchor && !within_validity(view->cert, ctx.time)) failure = ChainCode::IssuerOutOfValidity;
      }
    }
    if (!failure) {
      path.push_back(cand);
      const unsigned next_depth = cand->entry->self_issued ? depth : depth + 1;
      auto deeper = chain_hop(ctx, path, next_depth);
      if (!deeper) {
        logging::debug(kTarget, "chain::evaluate: hop {} — cert {} -> issuer {} (signature verified)", hop, cert_id,
                       digest_short_id(cand->entry->der_digest));
        return std::nullopt;
      }
      path.pop_back();
      failure = deeper;
    }
    if (logging::enabled(logging::Level::Warn, kTarget)) {
      logging::warn(kTarget,
                    "chain::evaluate: hop {} — candidate issuer {} for cert {} rejected: {} (child sigAlg {})", hop,
                    x509::short_id_of(cand->der()), cert_id, chain_code_name(*failure), outer_sig_oid(cert));
    }
    keep_best(best, *failure);
  }
  if (!any_candidate) return no_issuer();
  return best;
}

}  // namespace

std::string_view chain_code_name(chain::ChainCode code) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "CHAIN_NO_ISSUER_FOUND",         "CHAIN_SELF_SIGNED_NOT_ANCHOR",       "CHAIN_LINK_UNVERIFIABLE",
      "CHAIN_LINK_DISPROVEN",          "CHAIN_ISSUER_NOT_CA",                "CHAIN_PATH_LEN_EXCEEDED",
      "CHAIN_ISSUER_OUT_OF_VALIDITY",  "CHAIN_UNHANDLED_CRITICAL_EXTENSION", "LEAF_KEY_USAGE_NOT_SIGNING",
      "LEAF_EXT_KEY_USAGE_NOT_PERMITTED", "CHAIN_PATH_TOO_LONG",             "CHAIN_DISTRUSTED_CERTIFICATE"};
  const auto i = static_cast<std::size_t>(code);
  return i < kNames.size() ? kNames[i] : std::string_view("CHAIN_UNKNOWN");
}

namespace chain {

bool unhandled_critical_extension(const X509* cert, bool eku_read) {
  const int count = X509_get_ext_count(cert);
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (X509_EXTENSION_get_critical(ext) <= 0) continue;
    const std::string oid = asn1::oid_dotted(X509_EXTENSION_get_object(ext));
    if (handled_critical().contains(oid)) continue;
    if (eku_read && oid == kEkuOid) continue;
    return true;
  }
  return false;
}

LeafValidity leaf_validity(const X509* cert, std::int64_t time) {
  auto nb = asn1::asn1_time_unix(X509_get0_notBefore(cert));
  auto na = asn1::asn1_time_unix(X509_get0_notAfter(cert));
  // A bound that does not read bounds nothing: the certificate is not taken as valid.
  if (!nb || time < *nb) return LeafValidity::NotYetValid;
  if (!na || time > *na) return LeafValidity::Expired;
  return LeafValidity::Valid;
}

ChainOutcome evaluate(const X509* leaf, const std::vector<Der>& pool, const std::vector<Der>& anchors,
                      std::int64_t time, bool timestamp_mode) {
  return evaluate_for(leaf, pool, anchors, time, timestamp_mode ? LeafPurpose::Timestamping : LeafPurpose::Signing);
}

ChainOutcome evaluate_for(const X509* leaf, const std::vector<Der>& pool, const std::vector<Der>& anchors,
                          std::int64_t time, LeafPurpose purpose) {
  ChainOutcome out;
  if (leaf == nullptr) {
    out.code = ChainCode::NoIssuerFound;
    return out;
  }
  ChainContext ctx;
  std::vector<std::shared_ptr<const SharedCert>> held;
  ctx.held = &held;
  ctx.time = time;
  ctx.timestamp_mode = purpose == LeafPurpose::Timestamping;
  ctx.crl_signing = purpose == LeafPurpose::CrlSigning;
  // Built-in certificates are decoded once per process, when first tried; any other entry comes from the
  // certificates kept by their bytes, decoded there when not met recently.
  std::deque<Node> nodes;
  auto builtin_node = [&](std::span<const std::uint8_t> der) -> const Node* {
    const BuiltinCert* c = builtin_cert(der);
    return c == nullptr ? nullptr : &ctx.builtins[static_cast<std::size_t>(c - builtin_certs().data())];
  };
  auto node_of = [&](const Der& der) -> const Node* {
    if (const Node* builtin = builtin_node(der)) return builtin;
    auto shared = shared_certificate(der);
    if (!shared) return nullptr;
    nodes.push_back(node_of_entry(*shared));
    held.push_back(std::move(shared));
    return &nodes.back();
  };
  std::vector<const Node*> anchor_nodes;  // one per anchor entry, null where it does not parse
  for (const Der& a : anchors) {
    ctx.anchor_ders.emplace_back(a);
    anchor_nodes.push_back(node_of(a));
    if (anchor_nodes.back() != nullptr) ctx.anchors.push_back(anchor_nodes.back());
  }
  // Pool entries whose fields read in place are decoded only if tried; they count as parsed here.
  std::size_t pool_parsed = 0;
  for (const Der& p : pool) {
    const Node* n = builtin_node(p);
    if (n == nullptr) {
      if (auto fields = x509::raw_cert_fields(p)) {
        Node lazy;
        lazy.raw = p;
        lazy.subject = fields->subject;
        lazy.spki = fields->spki;
        nodes.push_back(lazy);
        n = &nodes.back();
      } else {
        n = node_of(p);
      }
    }
    if (n != nullptr) {
      ctx.pool.push_back(n);
      ++pool_parsed;
    }
  }
  for (std::size_t position : embedded_sub_ca_positions()) {
    ctx.pool.push_back(&ctx.builtins[position]);
    ctx.intermediates.push_back(&ctx.builtins[position]);
  }
  for (const Node* a : ctx.anchors) ctx.pool.push_back(a);

  // The search works on its own copy of the leaf, held with no input encoding like every parsed certificate.
  std::shared_ptr<const SharedCert> leaf_entry = shared_certificate(x509::cert_der(leaf));
  if (!leaf_entry) leaf_entry = std::make_shared<const SharedCert>(shared_view(leaf));
  const X509* leaf_cert = leaf_entry->cert;

  if (logging::enabled(logging::Level::Debug, kTarget)) {
    logging::debug(kTarget,
                   "chain::evaluate: leaf cert {} issuer DN {}; embedded_ders={} parsed_ok={}; trusted_ders={} "
                   "parsed_ok={}",
                   digest_short_id(leaf_entry->der_digest), x509::dn_short_id(X509_get_issuer_name(leaf_cert)),
                   pool.size(), pool_parsed, anchors.size(), ctx.anchors.size());
  }
  if (ctx.anchors.size() < anchors.size()) {
    logging::warn(kTarget,
                  "chain::evaluate: {} of {} trusted-root DER file(s) failed to parse as an X.509 certificate — "
                  "check trusted-roots/ file contents (must be PEM or DER, not e.g. a PKCS#7 .p7b bundle or a CRL)",
                  anchors.size() - ctx.anchors.size(), anchors.size());
  }

  const Node leaf_node = node_of_entry(*leaf_entry);
  std::vector<const Node*> path;
  path.push_back(&leaf_node);
  const std::optional<ChainCode> failure = chain_hop(ctx, path, 0);

  for (const Node* n : path) out.path.emplace_back(n->der().begin(), n->der().end());
  if (!failure) {
    out.trusted = true;
    const Node& last = *path.back();
    for (std::size_t i = 0; i < anchors.size(); ++i) {
      if (anchor_nodes[i] != nullptr && same_identity(*anchor_nodes[i], last)) {
        out.anchor_der = anchors[i];
        break;
      }
    }
    if (out.path.size() >= 2 && out.anchor_der) out.path.back() = *out.anchor_der;
    out.warnings = ctx.warnings;
    out.anchor_cn = x509::name_common_name(X509_get_subject_name(last.cert()));
  } else {
    logging::warn(kTarget, "chain::evaluate: FINAL — Untrusted ({}) after {} link attempt(s), leaf cert {}",
                  chain_code_name(*failure), ctx.link_attempts, digest_short_id(leaf_entry->der_digest));
    out.code = failure;
  }
  out.leaf_validity = leaf_validity(leaf_cert, time);
  out.path_len = out.path.size();
  return out;
}

}  // namespace chain

std::uint8_t evaluate_cert_chain(std::span<const std::uint8_t> der_bytes, const std::vector<Der>& pool,
                                 const std::vector<Der>& embedded_anchors, const std::vector<Der>& user_roots,
                                 std::int64_t time) {
  auto leaf = x509::parse_certificate(der_bytes);
  if (!leaf) return 2;
  std::vector<Der> anchors = embedded_anchors;
  anchors.insert(anchors.end(), user_roots.begin(), user_roots.end());
  const chain::ChainOutcome outcome = chain::evaluate(leaf->get(), pool, anchors, time, false);
  if (!outcome.trusted || !outcome.anchor_der) return 2;
  TrustAnchorRef ref = anchor_ref_of_der(*outcome.anchor_der);
  const AnchorIndex user_index = anchor_index_build(user_roots);
  const AnchorIndex embedded_index = anchor_index_build(embedded_anchors);
  return set_anchor_source(ref, user_index, embedded_index) == AnchorSource::UserAdded ? 1 : 0;
}

}  // namespace dravik_qes_core::trust
