/*
 * Checks the digest manifests of an e-Yazışma package against the stored entries, pairs each
 * signature file with the manifest it signs, and warns about parts the manifests do not cover.
 * eyp_check_manifests has to run first: it yields one record per manifest layer, present or not,
 * and the coverage and scope checks read those records instead of hashing again. Findings are
 * added to a warning list the caller owns, while an XML part that cannot be read ends the call
 * with an error.
 */
#include "verify/eyp/manifests.h"

#include <array>
#include <map>
#include <utility>

#include <openssl/evp.h>

#include "text/lower_root.h"
#include "util/base64.h"
#include "verify/eyp/metadata.h"
#include "verify/tree/accessors.h"
#include "verify/xmldsig/algorithms.h"
#include "verify/xmldsig/objects.h"

namespace dravik_qes_core::verify::eyp {
namespace {

// The position is the katman number, here and in kManifestNames, so the two arrays have to keep
// the same order.
constexpr std::array<std::string_view, 3> kManifestKinds = {"paketozeti", "nihaiozet", "parafozeti"};
constexpr std::array<std::string_view, 3> kManifestNames = {"PaketOzeti", "NihaiOzet", "ParafOzeti"};
constexpr std::string_view kExternalType = "http://eyazisma.dpt/bilesen#harici";

// One sort of signature: the relationship kinds that may name it, the manifest layer it signs, and
// the name used when its file is missing. The kinds stand in order of preference.
struct Group {
  std::uint8_t tur;
  std::vector<std::string_view> kinds;
  std::uint8_t katman;
  std::string_view name;
};

const std::array<Group, 3>& groups() {
  static const std::array<Group, 3> kGroups = {{
      {kEypZozo, {"imzacades", "zozo"}, kEypPaketOzeti, "zozo"},
      {kEypMuhur, {"muhurcades", "muhur"}, kEypNihaiOzet, "muhur"},
      {kEypParaf, {"parafimzacades", "parafimza", "parafcades"}, kEypParafOzeti, "paraf"},
  }};
  return kGroups;
}

// Finds relationship folders below another folder, as in "A/_rels/B.xml.rels". The one at the
// package root has no slash before it and is matched by the "_rels/" prefix in in_package_set.
bool is_relationship_part(std::string_view name) { return name.find("/_rels/") != std::string_view::npos; }

bool in_package_set(std::string_view name) {
  if (name == "[Content_Types].xml") return true;
  for (std::string_view prefix : {"_rels/", "docProps/", "package/", "ImzasizEkler/", "NihaiOzet/", "PaketOzeti/",
                                  "ParafOzeti/"}) {
    if (name.starts_with(prefix)) return true;
  }
  return is_relationship_part(name);
}

bool in_signing_set(std::string_view name) {
  for (std::string_view prefix : {"Imzalar/", "Muhur/", "Muhurler/", "Paraflar/", "NihaiUstveri/"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

bool in_seal_set(std::string_view name) { return name.starts_with("Muhur/") || name.starts_with("Muhurler/"); }

// A folder is left out of a manifest's uncovered list only for what belongs there: a relationship folder
// holds relationship parts, a manifest folder its manifest, the property folders the parts the package's own
// (non e-Yazışma) relationships name, the unsigned-attachment folder the unsigned attachments, the seal
// folders the seal. Anything else placed there is uncovered like a file anywhere else.
struct Belonging {
  std::set<std::string, std::less<>> both;       // may stand in an exempt folder of either manifest
  std::set<std::string, std::less<>> paket_only;  // parafs: made before the seal, named by it
  std::set<std::string, std::less<>> seal;        // the seal's own files
};

// True when an entry missing from this manifest is not to be reported as uncovered.
bool exempt(std::uint8_t katman, std::string_view name, const Belonging& belonging) {
  if (in_package_set(name)) {
    if (name == "[Content_Types].xml") return true;
    // In a relationship folder only names ending in ".rels" are left out; another file placed
    // there is reported.
    if (name.starts_with("_rels/") || name.find("/_rels/") != std::string_view::npos) return name.ends_with(".rels");
    // The final manifest does not excuse the parafs in these folders and has to list them.
    return belonging.both.contains(name) || (katman != kEypNihaiOzet && belonging.paket_only.contains(name));
  }
  // The seal is made over the final manifest, which therefore cannot hold the seal's own digest. A
  // signature under "Imzalar/" gets no such exemption here and is reported unless the final
  // manifest lists it.
  if (katman == kEypNihaiOzet) return in_seal_set(name) && belonging.seal.contains(name);
  return in_signing_set(name);
}

void add_targets(std::set<std::string, std::less<>>& out, const std::vector<EypRelationship>& rels,
                 std::initializer_list<std::string_view> kinds) {
  for (std::string_view kind : kinds) {
    for (const auto& r : eyp_relationships_of_kind(rels, kind)) out.insert(r.target);
  }
}

Belonging belonging_of(const EypEntryStore& store, const std::vector<EypRelationship>& rels,
                       const std::set<std::string, std::less<>>* unsigned_paths) {
  Belonging b;
  for (const auto& r : rels) {
    if (!eyp_is_eyazisma_type(r.type)) b.both.insert(r.target);
  }
  for (std::string_view kind : {"paketozeti", "nihaiozet", "parafozeti"}) {
    const auto found = eyp_relationships_of_kind(rels, kind);
    // Only the first relationship of a kind counts, the same one that eyp_check_manifests reads.
    // The target of a second one is not exempt through it.
    if (!found.empty()) b.both.insert(found.front().target);
  }
  add_targets(b.both, rels, {"imzasizek"});
  if (unsigned_paths != nullptr) b.both.insert(unsigned_paths->begin(), unsigned_paths->end());
  add_targets(b.paket_only, rels, {"parafimzacades", "parafimza", "parafcades"});
  add_targets(b.seal, rels, {"muhurcades", "muhur"});
  // The seal may be named by the final manifest's own relationship part instead.
  const auto nihai = eyp_relationships_of_kind(rels, "nihaiozet");
  if (!nihai.empty() && store.has(nihai.front().target)) {
    const std::string rels_name = eyp_rels_part_name(nihai.front().target);
    if (store.has(rels_name)) {
      // A part that cannot be read is passed over here and only leaves the seal set smaller; this
      // helper has no way to report an error.
      if (auto tree = eyp_read_xml_part(store, rels_name)) {
        if (auto part = read_part_relationships(*tree->root, nihai.front().target, store)) {
          for (const auto& r : *part) {
            const std::string kind = eyp_relationship_kind(r.type);
            if (kind == "muhurcades" || kind == "muhur") b.seal.insert(r.target);
          }
        }
      }
    }
  }
  return b;
}

const EVP_MD* digest_of_name(std::string_view name) {
  if (name == "SHA-1") return EVP_sha1();
  if (name == "SHA-256") return EVP_sha256();
  if (name == "SHA-384") return EVP_sha384();
  if (name == "SHA-512") return EVP_sha512();
  return nullptr;
}

// A failed digest gives an empty result. It can never equal an expected value, which is not empty
// by then, so the failure counts as a mismatch.
std::vector<std::uint8_t> hash(const EVP_MD* md, std::string_view bytes) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr) != 1) return {};
  out.resize(len);
  return out;
}

// Canonical padded Base64, else the same alphabet with no padding at all.
std::optional<std::vector<std::uint8_t>> decode_value(std::string_view text) {
  if (auto padded = util::base64_decode(text)) return std::move(*padded);
  // Text that has padding and was still refused is not repaired, and a length of 4n + 1 cannot be
  // Base64 at all.
  if (text.find('=') != std::string_view::npos || text.size() % 4 == 1) return std::nullopt;
  std::string filled(text);
  // A SHA-256 value without padding has 43 characters; 43 % 4 is 3, so one "=" is added. A length
  // that is already a multiple of 4 gets none.
  filled.append((4 - filled.size() % 4) % 4, '=');
  if (auto unpadded = util::base64_decode(filled)) return std::move(*unpadded);
  return std::nullopt;
}

struct Item {
  std::string algorithm;
  std::string value;
};

// Digests already taken in this package, by entry and algorithm: NihaiOzet lists most of what PaketOzeti
// lists, and an entry may be 30 MiB.
using DigestCache = std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>, std::less<>>;

// Judges one manifest reference. The order of the tests sets which status wins: external, no known
// algorithm, missing entry, mismatch, unusable value, then weak or good.
EypDigestReference check_reference(const tree::XmlElement& reference, const EypEntryStore& store, DigestCache& cache) {
  EypDigestReference out;
  // A missing URI is read as an empty one. The result is the entry name that coverage is later
  // looked up by, so slashes and percent escapes are settled here.
  out.uri = eyp_resolve_target(eyp_strip_leading_slash(tree::xml_attr(reference.attributes, "URI").value_or("")),
                               store);
  const auto type = tree::xml_attr(reference.attributes, "Type");
  const bool external = type && text::lower_root(*type) == kExternalType;

  std::vector<const tree::XmlElement*> elements = tree::xml_descendants(reference, "DigestItem");
  // A reference without DigestItem children carries its algorithm and value directly, so it is
  // read as its own single item.
  if (elements.empty()) elements.push_back(&reference);
  xmldsig::ElementCursor cursor{elements, 0};
  std::vector<Item> items;
  while (auto item = xmldsig::next_digest_item(cursor)) {
    // Items with no algorithm or an unknown one are dropped, and the reference is judged by those
    // that remain. Only when none remain does it become AlgoritmaYok.
    if (!item->algorithm) continue;
    auto name = xmldsig::digest_name_of_uri(*item->algorithm);
    if (!name) continue;
    items.push_back({std::move(*name), std::move(item->value)});
  }
  for (const auto& item : items) {
    // Several algorithms are joined, as in "SHA-256, SHA-512". This happens before the external
    // case returns, so the SHA-1 warning in eyp_check_manifests covers external references too.
    if (!out.algoritma.empty()) out.algoritma += ", ";
    out.algoritma += item.algorithm;
  }
  // An external component is not in the package, so there is nothing to hash and its absence is no
  // fault.
  if (external) {
    out.durum = EypDigestStatus::Harici;
    return out;
  }
  if (items.empty()) {
    out.durum = EypDigestStatus::AlgoritmaYok;
    return out;
  }
  const auto entry = store.entries.find(out.uri);
  if (entry == store.entries.end()) {
    out.durum = EypDigestStatus::Eksik;
    return out;
  }
  bool unusable = false;
  bool all_sha1 = true;
  for (const auto& item : items) {
    const EVP_MD* md = digest_of_name(item.algorithm);
    if (item.algorithm != "SHA-1") all_sha1 = false;
    const auto expected = decode_value(item.value);
    const auto size = static_cast<std::size_t>(EVP_MD_get_size(md));
    // The value must decode to exactly the digest's length, 32 bytes for SHA-256. The loop goes on
    // after an unusable value, because a mismatch in a later item is the graver result and has to
    // win.
    if (!expected || expected->empty() || expected->size() != size) {
      unusable = true;
      continue;
    }
    auto key = std::make_pair(out.uri, item.algorithm);
    auto cached = cache.find(key);
    // Hashes an entry once for each algorithm; the next reference to it, in this or a later
    // manifest, takes the stored digest.
    if (cached == cache.end()) cached = cache.emplace(std::move(key), hash(md, *entry->second)).first;
    if (cached->second != *expected) {
      // One mismatch settles the reference, even when another algorithm's digest matched.
      out.durum = EypDigestStatus::Fail;
      return out;
    }
  }
  // Weak means that SHA-1 was the only algorithm. With SHA-1 and SHA-256 both matching the status
  // is Ok, though the manifest still gets the ZayifAlgoritma warning.
  out.durum = unusable ? EypDigestStatus::DegerBozuk : all_sha1 ? EypDigestStatus::Zayif : EypDigestStatus::Ok;
  return out;
}

void warn(std::vector<EypWarning>& warnings, EypWarningKind kind, std::optional<std::string> detail) {
  warnings.push_back({kind, std::move(detail)});
}

// The pointer leads into the caller's vector and holds only as long as that vector is not changed.
const EypDigestManifest* manifest_of(const std::vector<EypDigestManifest>& manifests, std::uint8_t katman) {
  for (const auto& m : manifests) {
    if (m.katman == katman) return &m;
  }
  return nullptr;
}

}  // namespace

std::expected<std::vector<EypDigestManifest>, EypError> eyp_check_manifests(
    const EypEntryStore& store, const std::vector<EypRelationship>& relationships, std::string_view surum,
    bool is_update, std::vector<EypWarning>& warnings, const std::set<std::string, std::less<>>* unsigned_paths) {
  std::vector<EypDigestManifest> out;
  // Shared by all three manifests of this call; the store does not change meanwhile, so a digest
  // stays valid.
  DigestCache cache;
  const Belonging belonging = belonging_of(store, relationships, unsigned_paths);
  for (std::uint8_t katman = 0; katman < 3; ++katman) {
    const auto rels = eyp_relationships_of_kind(relationships, kManifestKinds[katman]);
    if (rels.empty() || !store.has(rels.front().target)) {
      // An absent manifest still gets a record, with mevcut false, so a successful result holds
      // three records in katman order.
      out.push_back(EypDigestManifest{{}, {}, false, katman});
      // Absence is expected for ParafOzeti, for PaketOzeti in an update and for NihaiOzet in a
      // version "1" package; otherwise it is warned about.
      const bool quiet = katman == kEypParafOzeti || (katman == kEypPaketOzeti && is_update) ||
                         (katman == kEypNihaiOzet && surum == "1");
      if (!quiet) warn(warnings, EypWarningKind::OzetEksik, std::string(kManifestNames[katman]));
      continue;
    }
    auto tree = eyp_read_xml_part(store, rels.front().target);
    // A manifest that is there but cannot be read ends the whole check; the records made so far
    // are not returned.
    if (!tree) return std::unexpected(std::move(tree.error()));
    EypDigestManifest m;
    m.mevcut = true;
    m.katman = katman;
    m.kok = std::string(tree->root->local.view());
    std::set<std::string, std::less<>> listed;
    for (const tree::XmlElement* reference : tree::xml_descendants(*tree->root, "Reference")) {
      // The search may hand back the root itself, and a root called "Reference" is not an entry of
      // the manifest.
      if (reference == tree->root.get()) continue;
      m.referanslar.push_back(check_reference(*reference, store, cache));
      // An entry counts as listed whatever its digest status. kapsanmayan thus means "not
      // mentioned", while eyp_covered also asks for a matching digest.
      listed.insert(m.referanslar.back().uri);
    }
    for (const auto& name : store.names) {
      if (!listed.contains(name) && !exempt(katman, name, belonging)) m.kapsanmayan.push_back(name);
    }
    // Each kind of finding gives at most one warning per manifest, however many references show
    // it. A digest mismatch gets no warning here; it is told by the durum of its reference.
    bool eksik = false, yok = false, sha1 = false;
    for (const auto& r : m.referanslar) {
      eksik = eksik || r.durum == EypDigestStatus::Eksik;
      yok = yok || r.durum == EypDigestStatus::AlgoritmaYok;
      sha1 = sha1 || r.algoritma.find("SHA-1") != std::string::npos;
    }
    const std::string name(kManifestNames[katman]);
    if (eksik) warn(warnings, EypWarningKind::ReferansEksik, name);
    if (yok) warn(warnings, EypWarningKind::AlgoritmaBilinmiyor, name);
    if (sha1) warn(warnings, EypWarningKind::ZayifAlgoritma, name);
    if (!m.kapsanmayan.empty()) {
      // The uncovered names share one warning, as in "a.xml, b.xml".
      std::string joined;
      for (const auto& entry : m.kapsanmayan) {
        if (!joined.empty()) joined += ", ";
        joined += entry;
      }
      warn(warnings, EypWarningKind::KapsanmayanEntry, std::move(joined));
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Being named in the manifest is not enough, the digest must have matched, if only with SHA-1. An
// absent manifest covers nothing. Among several references to one name, a single match is
// sufficient.
bool eyp_covered(const std::vector<EypDigestManifest>& manifests, std::string_view name, std::uint8_t katman) {
  const EypDigestManifest* m = manifest_of(manifests, katman);
  if (m == nullptr) return false;
  for (const auto& r : m->referanslar) {
    if (r.uri == name && (r.durum == EypDigestStatus::Ok || r.durum == EypDigestStatus::Zayif)) return true;
  }
  return false;
}

// A version "1" package needs the final manifest only when it has one. In other versions it is
// needed even when absent, and then the parts that need it count as uncovered.
bool eyp_need_nihai(const std::vector<EypDigestManifest>& manifests, std::string_view surum) {
  const EypDigestManifest* nihai = manifest_of(manifests, kEypNihaiOzet);
  return (nihai != nullptr && nihai->mevcut) || surum != "1";
}

void eyp_scope_checks(const std::vector<EypDigestManifest>& manifests, const EypScopeInput& in,
                      std::vector<EypWarning>& warnings) {
  const bool is_v2 = in.surum != "1";
  const bool need_nihai = eyp_need_nihai(manifests, in.surum);
  // Covered by PaketOzeti and, where the final manifest is needed, by NihaiOzet as well.
  const auto covered_both = [&](std::string_view name) {
    return eyp_covered(manifests, name, kEypPaketOzeti) &&
           (!need_nihai || eyp_covered(manifests, name, kEypNihaiOzet));
  };
  if (!in.is_update && in.metadata_part && !covered_both(*in.metadata_part)) {
    warn(warnings, EypWarningKind::UstveriKapsamDisi, *in.metadata_part);
  }
  if (in.cover_letters != nullptr) {
    for (const auto& letter : *in.cover_letters) {
      // The declared file name is compared with the last path segment, ignoring case. With no
      // declared name a version "1" letter passes, while a letter of any other version is warned
      // about even when its digests match.
      const bool name_ok = in.declared_file_name
                               ? text::lower_root(*in.declared_file_name) == text::lower_root(eyp_last_segment(letter.path))
                               : !is_v2;
      if (!(covered_both(letter.path) && name_ok)) warn(warnings, EypWarningKind::UstyaziKapsamDisi, letter.path);
    }
  }
  if (in.final_metadata_part) {
    // In version "1" the final metadata is held to the manifest only if NihaiOzet refers to a file
    // of the same name, in whatever folder. In other versions it is checked regardless.
    bool checked = is_v2;
    const EypDigestManifest* nihai = manifest_of(manifests, kEypNihaiOzet);
    if (!checked && nihai != nullptr && nihai->mevcut) {
      const std::string own = text::lower_root(eyp_last_segment(*in.final_metadata_part));
      for (const auto& r : nihai->referanslar) {
        if (text::lower_root(eyp_last_segment(r.uri)) == own) checked = true;
      }
    }
    if (checked && !eyp_covered(manifests, *in.final_metadata_part, kEypNihaiOzet)) {
      warn(warnings, EypWarningKind::NihaiustveriKapsamDisi, *in.final_metadata_part);
    }
  }
  if (in.attachments != nullptr) {
    bool first = true;
    for (auto& a : *in.attachments) {
      // In an update the first attachment is looked up in NihaiOzet, the rest in PaketOzeti. The
      // flag is cleared before the path test, so a first attachment without a path still uses up
      // that place.
      const bool base = first && in.is_update;
      first = false;
      if (!a.path) continue;
      const bool covered = eyp_covered(manifests, *a.path, base ? kEypNihaiOzet : kEypPaketOzeti);
      // Written into the caller's attachment, also for one that is declared unsigned and so gets
      // no warning.
      a.kapsam_disi = !covered;
      // Only an attachment the signed metadata itself declares unsigned may stand outside the manifest; a
      // signed one sharing its path is not excused by it.
      const bool declared_unsigned =
          a.imzali_mi == kEypUnsigned && in.unsigned_paths != nullptr && in.unsigned_paths->contains(*a.path);
      if (!covered && !declared_unsigned) {
        warn(warnings, EypWarningKind::EkKapsamDisi, *a.path);
      }
    }
  }
}

std::expected<std::vector<EypSignatureFile>, EypError> eyp_find_signature_files(
    const EypEntryStore& store, const std::vector<EypRelationship>& relationships, std::string_view surum,
    bool is_update, std::vector<EypWarning>& warnings) {
  std::vector<EypSignatureFile> out;
  for (const Group& g : groups()) {
    const auto manifest_rels = eyp_relationships_of_kind(relationships, kManifestKinds[g.katman]);
    const EypRelationship* manifest = manifest_rels.empty() ? nullptr : &manifest_rels.front();
    std::optional<EypRelationship> signature;
    // The kinds are tried in the group's order: an "imzacades" relationship is taken before a
    // "zozo" one, wherever they stand in the list.
    for (std::string_view kind : g.kinds) {
      auto found = eyp_relationships_of_kind(relationships, kind);
      if (!found.empty()) {
        signature = found.front();
        break;
      }
    }
    bool found_file = false;
    // When the package's relationships name no signature, it is looked for in the relationship
    // part of the manifest it signs. There the first relationship that fits any of the kinds is
    // taken.
    if (!signature && manifest != nullptr && store.has(manifest->target)) {
      const std::string rels_name = eyp_rels_part_name(manifest->target);
      if (store.has(rels_name)) {
        // An oversized part is refused before parsing, with its name. The manifest below is held
        // to the same limit because it is handed on as signed content.
        if (store.entries.find(rels_name)->second->size() > kEypMaxXmlPart) {
          return std::unexpected(eyp_limit_code(kEypZipBomb, rels_name));
        }
        auto tree = eyp_read_xml_part(store, rels_name);
        if (!tree) return std::unexpected(std::move(tree.error()));
        auto part_rels = read_part_relationships(*tree->root, manifest->target, store);
        if (!part_rels) return std::unexpected(std::move(part_rels.error()));
        for (const auto& r : *part_rels) {
          const std::string kind = eyp_relationship_kind(r.type);
          for (std::string_view k : g.kinds) {
            if (kind == k && !signature) signature = r;
          }
          if (signature) break;
        }
      }
    }
    // A signature is of use only together with the content it signs, so both files must be in the
    // store. The result shares their bytes with the store.
    if (signature && manifest != nullptr && store.has(signature->target) && store.has(manifest->target)) {
      const EypBytes& icerik = store.entries.find(manifest->target)->second;
      if (icerik->size() > kEypMaxXmlPart) return std::unexpected(eyp_limit_code(kEypZipBomb, manifest->target));
      out.push_back(EypSignatureFile{signature->target, manifest->target, g.tur,
                                     store.entries.find(signature->target)->second, icerik});
      found_file = true;
    }
    // Only version "2" warns about a missing signature or seal. A paraf is optional, and an update
    // needs no zozo. A relationship whose file is not in the package ends up here as well.
    if (!found_file && surum == "2" && g.tur != kEypParaf && !(g.tur == kEypZozo && is_update)) {
      warn(warnings, EypWarningKind::ZozoDosyasiEksik, std::string(g.name));
    }
  }
  return out;
}

void eyp_signature_scope_check(const std::vector<EypDigestManifest>& manifests,
                               const std::vector<EypSignatureFile>& files, bool need_nihai,
                               std::vector<EypWarning>& warnings) {
  if (!need_nihai) return;
  for (const auto& f : files) {
    // The final manifest has to cover both PaketOzeti and the signature over it; this is what ties
    // them to the seal. Only the first zozo file is examined.
    if (f.tur != kEypZozo) continue;
    if (!eyp_covered(manifests, f.icerik_path, kEypNihaiOzet)) {
      warn(warnings, EypWarningKind::PaketozetiKapsamDisi, f.icerik_path);
    }
    if (!eyp_covered(manifests, f.imz_path, kEypNihaiOzet)) warn(warnings, EypWarningKind::ZozoKapsamDisi, f.imz_path);
    break;
  }
}

}  // namespace dravik_qes_core::verify::eyp
