// Which part of an e-Yazışma package plays which role, held against what the signatures bind.
#include "verify/eyp/roles.h"

#include <array>
#include <map>
#include <utility>

#include "text/lower_root.h"
#include "verify/eyp/manifests.h"

namespace dravik_qes_core::verify::eyp {
namespace {

using Names = std::set<std::string, std::less<>>;

// The roles a relationship gives, each with the kinds that name it; a one-part role has a single part however
// many of its kinds are used.
struct Role {
  std::vector<std::string_view> kinds;
  bool one_part;
};

const std::vector<Role>& roles() {
  static const std::vector<Role> kRoles = {
      {{"ustveri"}, true},
      {{"nihaiustveri", "belgeimza"}, true},
      {{"paketozeti"}, true},
      {{"nihaiozet"}, true},
      {{"parafozeti"}, true},
      {{"guncellemebilgisi"}, true},
      {{"orijinalpaket"}, true},
      {{"imzacades", "zozo"}, true},
      {{"muhurcades", "muhur"}, true},
      {{"parafimzacades", "parafimza", "parafcades"}, true},
      {{"ustyazi"}, false},
      {{"ek", "imzasizek"}, false},
  };
  return kRoles;
}

std::optional<std::size_t> role_of(const EypRelationship& r) {
  if (!eyp_is_eyazisma_type(r.type)) return std::nullopt;
  const std::string kind = eyp_relationship_kind(r.type);
  for (std::size_t i = 0; i < roles().size(); ++i) {
    for (std::string_view k : roles()[i].kinds) {
      if (kind == k) return i;
    }
  }
  return std::nullopt;
}

void warn(std::vector<EypWarning>& warnings, EypWarningKind kind, std::string detail) {
  for (const auto& w : warnings) {
    if (w.kind == kind && w.detay == detail) return;
  }
  warnings.push_back({kind, std::move(detail)});
}

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// One part named for a role that holds one part, and one part named by two relationships: the package then
// shows one of them in a place its signer may never have seen it. Returns the parts named twice.
Names relationship_conflicts(const std::vector<EypRelationship>& rels, std::vector<EypWarning>& warnings) {
  std::vector<Names> targets_of_role(roles().size());
  std::map<std::string, std::vector<std::size_t>, std::less<>> roles_of_target;
  for (const auto& r : rels) {
    const auto role = role_of(r);
    if (!role) continue;
    targets_of_role[*role].insert(r.target);
    roles_of_target[r.target].push_back(*role);
  }
  for (std::size_t i = 0; i < roles().size(); ++i) {
    if (roles()[i].one_part && targets_of_role[i].size() > 1) {
      warn(warnings, EypWarningKind::CokluRol, std::string(roles()[i].kinds.front()));
    }
  }
  Names twice;
  for (const auto& r : rels) {
    const auto found = roles_of_target.find(r.target);
    if (found == roles_of_target.end() || found->second.size() < 2) continue;
    const auto& named = found->second;
    bool conflict = false;
    for (std::size_t role : named) conflict = conflict || role != named.front() || !roles()[role].one_part;
    if (conflict && twice.insert(r.target).second) warn(warnings, EypWarningKind::RolCakismasi, r.target);
  }
  return twice;
}

// Every part the reader gives a role: the targets of the package's role relationships, the package's
// property parts, and the signature files with their manifests (which a manifest's own relationship part
// may name).
Names parts_with_a_role(const std::vector<EypRelationship>& rels, const EypPackage& package) {
  Names out;
  for (const auto& r : rels) {
    if (role_of(r) || r.target.starts_with("docProps/") || r.target.starts_with("package/")) out.insert(r.target);
  }
  for (const auto& f : package.zozo_dosyalari) {
    out.insert(f.imz_path);
    out.insert(f.icerik_path);
  }
  return out;
}

bool counts(const EypDigestReference& r) { return r.durum == EypDigestStatus::Ok || r.durum == EypDigestStatus::Zayif; }

constexpr std::array<std::string_view, 3> kManifestKinds = {"paketozeti", "nihaiozet", "parafozeti"};

}  // namespace

void eyp_role_checks(EypPackage& p, const EypRoleInput& in) {
  const auto& rels = *in.relationships;
  std::vector<EypWarning>& warnings = p.uyarilar;
  const bool need_nihai = eyp_need_nihai(p.ozet, in.surum);

  // Parts named by two relationships: a cover letter shown from one is not the signed letter, an attachment
  // shown from one is not bound to that attachment.
  const Names twice = relationship_conflicts(rels, warnings);
  for (const auto& letter : p.ust_yazi) {
    if (twice.contains(letter.path)) warn(warnings, EypWarningKind::UstyaziKapsamDisi, letter.path);
  }
  for (auto& a : p.ekler) {
    if (a.path && twice.contains(*a.path)) a.kapsam_disi = true;
  }

  // More than one cover letter that answers to the signed metadata's file name: which one was signed as the
  // letter is not said by anything signed.
  if (p.ust_yazi.size() >= 2) {
    std::vector<const EypCoverLetter*> answering;
    for (const auto& letter : p.ust_yazi) {
      const bool name_ok = in.declared_file_name ? text::lower_root(*in.declared_file_name) ==
                                                       text::lower_root(eyp_last_segment(letter.path))
                                                 : in.surum == "1";
      if (name_ok) answering.push_back(&letter);
    }
    if (answering.size() >= 2) {
      for (const EypCoverLetter* letter : answering) warn(warnings, EypWarningKind::UstyaziKapsamDisi, letter->path);
    }
  }

  // Each manifest must be the manifest of its own kind: its root element says which one its signer made.
  for (const auto& m : p.ozet) {
    if (!m.mevcut || m.katman >= kManifestKinds.size()) continue;
    const auto named = eyp_relationships_of_kind(rels, kManifestKinds[m.katman]);
    if (!named.empty() && !ascii_equal_folded(m.kok, kManifestKinds[m.katman])) {
      warn(warnings, EypWarningKind::RolUyusmuyor, named.front().target);
    }
  }

  // A part a manifest signs that no relationship gives any role: its role was given to another part.
  const Names with_role = parts_with_a_role(rels, p);
  for (const auto& m : p.ozet) {
    if (m.katman == kEypParafOzeti) continue;
    for (const auto& r : m.referanslar) {
      if (!counts(r) || with_role.contains(r.uri) || r.uri == "[Content_Types].xml" || r.uri.ends_with(".rels")) continue;
      warn(warnings, EypWarningKind::RolsuzImzaliBilesen, r.uri);
    }
  }

  // Attachments: one the signed metadata does not declare, or one whose name nothing signed ties to its
  // file, is not shown as signed even when its bytes are.
  for (std::size_t i : in.undeclared) {
    EypAttachment& a = p.ekler[i];
    if (!a.path || a.kapsam_disi) continue;
    a.kapsam_disi = true;
    warn(warnings, EypWarningKind::EkUstverideYok, *a.path);
  }
  if (in.declared_files > 1) {
    for (std::size_t i : in.unnamed) {
      EypAttachment& a = p.ekler[i];
      if (!a.path || a.kapsam_disi) continue;
      a.kapsam_disi = true;
      warn(warnings, EypWarningKind::EkBagiImzasiz, *a.path);
    }
  }

  // An update package is one the seal says is one: its update information under the seal, and no metadata
  // of its own beside the base package's.
  if (in.is_update) {
    if (p.guncelleme && !eyp_covered(p.ozet, p.guncelleme->path, kEypNihaiOzet)) {
      warn(warnings, EypWarningKind::GuncellemeKapsamDisi, p.guncelleme->path);
    }
    for (const auto& r : eyp_relationships_of_kind(rels, "ustveri")) {
      warn(warnings, EypWarningKind::RolUyusmuyor, r.target);
    }
  }

  // A paraf stands in the package only as the seal names it.
  if (need_nihai) {
    for (const auto& f : p.zozo_dosyalari) {
      if (f.tur != kEypParaf) continue;
      if (!eyp_covered(p.ozet, f.imz_path, kEypNihaiOzet)) warn(warnings, EypWarningKind::ParafKapsamDisi, f.imz_path);
      break;
    }
  }
}

}  // namespace dravik_qes_core::verify::eyp
