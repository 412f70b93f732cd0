/*
 * Builds the package model from ZIP bytes in stages that feed each other: entries, relationships,
 * metadata, cover letters, attachments, signers, then the manifest, scope, signature and role
 * checks. The relationships choose which part plays which role. The metadata comes from the
 * package's own part or, for an update, from the base package, opened through eyp_open_nested,
 * which calls back into verify_eyp_package. Problems that end the reading return an error, and the
 * rest gather in uyarilar. The checks run last because they read the finished lists of letters,
 * attachments and unsigned paths.
 */
#include "verify/eyp/reader.h"

#include <set>
#include <utility>

#include "text/lower_root.h"
#include "text/white_space.h"
#include "verify/eyp/manifests.h"
#include "verify/eyp/metadata.h"
#include "verify/eyp/roles.h"

namespace dravik_qes_core::verify::eyp {
namespace {

using tree::XmlElement;

// Walks depth first and adds a field only at elements without child elements, so text beside a
// child is dropped: an element a holding "x" and a child b with " 1 " yields only b = "1".
void leaves(const XmlElement& element, std::vector<EypField>& out) {
  bool has_child = false;
  for (const auto& node : element.children) {
    if (const XmlElement* child = tree::as_element(node)) {
      has_child = true;
      leaves(*child, out);
    }
  }
  if (has_child) return;
  // One element's text may be split over several nodes, so the pieces are joined before trimming.
  std::string text;
  for (const auto& node : element.children) {
    if (const auto* t = std::get_if<tree::XmlText>(&node)) text += t->text.view();
  }
  const std::string_view trimmed = text::trim_white_space(text);
  if (!trimmed.empty()) out.push_back({std::string(element.local.view()), std::string(trimmed)});
}

bool ends_with_eyp(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".eyp";
}

}  // namespace

// A null base keeps the defaults of EypMetadata. Otherwise the fields are copied, since the base
// package is const and stays in the model as an attachment.
EypMetadata eyp_metadata_of_update(const EypPackage* base) {
  EypMetadata m;
  if (base == nullptr) return m;
  m.surum = base->surum;
  m.belge_id = base->belge_id;
  m.konu = base->konu;
  m.dil = base->dil;
  m.guvenlik_kodu = base->guvenlik_kodu;
  m.sdp = base->sdp;
  m.dogrulama_adresi = base->dogrulama_adresi;
  m.olusturan = base->olusturan;
  m.belge_no = base->belge_no;
  m.tarih = base->tarih;
  m.dagitim = base->dagitim;
  return m;
}

std::vector<EypField> eyp_leaf_fields(const XmlElement& element) {
  std::vector<EypField> out;
  leaves(element, out);
  return out;
}

// Has three outcomes: a package, a null pointer with one warning added, or an error that the
// caller passes on. Callers must therefore test the pointer as well as the expected.
std::expected<std::shared_ptr<const EypPackage>, EypError> eyp_open_nested(std::string_view bytes,
                                                                          std::string_view name, bool nested,
                                                                          EypRunBudget& budget,
                                                                          std::vector<EypWarning>& warnings) {
  if (nested) {
    warnings.push_back({EypWarningKind::IcEypDerinlik, std::string(name)});
    return std::shared_ptr<const EypPackage>();
  }
  // Passing true here stops the recursion: a package found inside the inner one meets the check
  // above.
  auto inner = verify_eyp_package(bytes, true, budget);
  if (inner) return std::make_shared<const EypPackage>(std::move(*inner));
  if (inner.error().code == kEypTooManyEntries || inner.error().code == kEypZipBomb) {
    return std::unexpected(std::move(inner.error()));
  }
  warnings.push_back({EypWarningKind::IcEypAcilamadi,
                      std::string(name) + " (" + std::string(eyp_error_code_name(inner.error().code)) + ")"});
  return std::shared_ptr<const EypPackage>();
}

std::expected<EypPackage, EypError> verify_eyp_package(std::string_view bytes, bool nested, EypRunBudget& budget) {
  auto opened = eyp_open_entries(bytes, budget);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const EypEntryStore& store = *opened;

  // The relationships part decides whether this is an e-Yazışma package at all.
  if (store.names.empty() || !store.has("_rels/.rels")) return std::unexpected(eyp_limit_code(kEypNotEyp));
  if (store.entries.find("_rels/.rels")->second->size() > kEypMaxXmlPart) {
    return std::unexpected(eyp_limit_code(kEypZipBomb, "_rels/.rels"));
  }
  auto rels_tree = eyp_read_xml_part(store, "_rels/.rels");
  if (!rels_tree) return std::unexpected(std::move(rels_tree.error()));
  const std::vector<EypRelationship> rels = read_relationships(*rels_tree->root, store);
  bool any_eyazisma = false;
  for (const auto& r : rels) any_eyazisma = any_eyazisma || eyp_is_eyazisma_type(r.type);
  if (!any_eyazisma) return std::unexpected(eyp_limit_code(kEypNotEyp));
  const auto of_kind = [&](std::string_view kind) { return eyp_relationships_of_kind(rels, kind); };

  // One such relationship is enough, whether or not its target exists, and the refusal comes
  // before any metadata is read.
  if (!of_kind("sifreliicerik").empty() || !of_kind("sifreliicerikbilgisi").empty()) {
    return std::unexpected(eyp_limit_code(kEypSifreliPaket));
  }

  EypPackage p;
  const auto update_rels = of_kind("guncellemebilgisi");
  const auto base_rels = of_kind("orijinalpaket");
  // Both relationships and the base file itself must be there. If one is missing, the package is
  // read as an ordinary one and then needs its own ustveri part.
  const bool is_update = !update_rels.empty() && !base_rels.empty() && store.has(base_rels.front().target);

  EypMetadata metadata;
  std::optional<std::string> metadata_part;
  std::vector<EypSigner> default_signers;
  if (is_update) {
    p.uyarilar.push_back({EypWarningKind::GuncellemePaketi, std::nullopt});
    EypUpdateInfo info{update_rels.front().target, {}};
    if (store.has(info.path)) {
      auto tree = eyp_read_xml_part(store, info.path);
      if (!tree) return std::unexpected(std::move(tree.error()));
      info.alanlar = eyp_leaf_fields(*tree->root);
    }
    p.guncelleme = std::move(info);
    const std::string& base_name = base_rels.front().target;
    EypAttachment base;
    base.ad = "Orijinal paket";
    base.path = base_name;
    base.data = store.entries.find(base_name)->second;
    base.mime = eyp_mime_for_name(base_name, std::nullopt);
    // A base that could not be opened comes back null: the attachment stays, with its bytes but no
    // inner package, and the metadata below falls back to defaults.
    auto inner = eyp_open_nested(*base.data, base_name, nested, budget, p.uyarilar);
    if (!inner) return std::unexpected(std::move(inner.error()));
    base.ic_eyp = *inner;
    metadata = eyp_metadata_of_update(base.ic_eyp.get());
    // The base package's signers stand in until a final metadata part of this package replaces
    // them.
    if (base.ic_eyp) default_signers = base.ic_eyp->imzalar;
    p.ekler.push_back(std::move(base));
  } else {
    const auto ustveri = of_kind("ustveri");
    if (ustveri.empty() || !store.has(ustveri.front().target)) {
      return std::unexpected(eyp_limit_code(kEypMissingUstveri));
    }
    auto tree = eyp_read_xml_part(store, ustveri.front().target);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto read = read_ustveri(*tree->root);
    if (!read) return std::unexpected(std::move(read.error()));
    metadata = std::move(*read);
    metadata_part = ustveri.front().target;
  }

  if (metadata.surum == "1") p.uyarilar.push_back({EypWarningKind::Surum1, std::nullopt});
  const auto ustyazi = of_kind("ustyazi");
  if (ustyazi.size() >= 2) p.uyarilar.push_back({EypWarningKind::CokluUstyazi, std::nullopt});
  for (const auto& r : ustyazi) {
    if (!store.has(r.target)) continue;
    p.ust_yazi.push_back({r.target, eyp_mime_for_name(r.target, metadata.mime_turu), store.entries.find(r.target)->second});
  }

  // Attachments: the metadata's list matched to the "ek" and "imzasizek" relationships, then the rest.
  std::vector<EypRelationship> attachment_rels = of_kind("ek");
  const auto unsigned_rels = of_kind("imzasizek");
  // The order matters: position in this joined list is the last way to match an attachment.
  // claimed runs parallel to the list, so it must not change afterwards.
  attachment_rels.insert(attachment_rels.end(), unsigned_rels.begin(), unsigned_rels.end());
  std::set<std::string, std::less<>> unsigned_ids;
  for (const auto& r : unsigned_rels) unsigned_ids.insert(r.id);
  std::vector<bool> claimed(attachment_rels.size(), false);
  std::set<std::string, std::less<>> unsigned_paths;
  EypRoleInput roles;
  // k counts only attachments expected as files. With a file, a kEypEkHrf reference and another
  // file, the second file tries index 1, not 2.
  std::size_t k = 0;
  for (const EypEk& ek : metadata.ekler) {
    EypAttachment a;
    a.ad = ek.ad;
    a.dosya_adi = ek.dosya_adi;
    a.mime = ek.mime_turu;
    a.aciklama = ek.aciklama;
    a.sira_no = ek.sira_no;
    a.tur = ek.tur;
    a.imzali_mi = ek.imzali_mi ? (*ek.imzali_mi ? kEypSigned : kEypUnsigned) : kEypUndeclared;
    if (ek.tur == kEypEkHrf) {
      a.referans = EypReference{ek.id, ek.referans, ek.eyazisma_id_mi};
      p.uyarilar.push_back({EypWarningKind::HrfEk, a.ad});
    } else if (ek.tur == kEypEkFzk) {
      p.uyarilar.push_back({EypWarningKind::FzkEk, a.ad});
    } else {
      std::optional<std::size_t> match;
      // Matching goes from the strongest tie to the weakest: id, then exact file name, then
      // position. An id of 7 answers to idek_7, idimzasizek_7 or plain 7.
      if (ek.id) {
        const std::string id = text::lower_root(*ek.id);
        for (std::size_t i = 0; i < attachment_rels.size() && !match; ++i) {
          if (claimed[i]) continue;
          const std::string rid = text::lower_root(attachment_rels[i].id);
          if (rid == "idek_" + id || rid == "idimzasizek_" + id || rid == id) match = i;
        }
      }
      if (!match && ek.dosya_adi) {
        for (std::size_t i = 0; i < attachment_rels.size() && !match; ++i) {
          if (!claimed[i] && eyp_last_segment(attachment_rels[i].target) == *ek.dosya_adi) match = i;
        }
      }
      if (!match && k < attachment_rels.size() && !claimed[k]) match = k;
      // A match whose target is absent claims nothing: the attachment is still listed, without
      // path or data.
      if (match && store.has(attachment_rels[*match].target)) {
        const std::string& target = attachment_rels[*match].target;
        claimed[*match] = true;
        ++roles.declared_files;
        // The size before the push_back below is the index this attachment will get, which
        // eyp_role_checks uses later.
        if (!ek.dosya_adi) roles.unnamed.push_back(p.ekler.size());
        a.path = target;
        a.data = store.entries.find(target)->second;
        // A match by id or position can bring a file with another name; that raises a warning and
        // the attachment is kept.
        if (ek.dosya_adi && text::lower_root(*ek.dosya_adi) != text::lower_root(eyp_last_segment(target))) {
          p.uyarilar.push_back({EypWarningKind::EkAdiUyusmuyor, target});
        }
        // Only the metadata's own declaration puts a path here; an imzasizek relationship alone
        // does not.
        if (a.imzali_mi == kEypUnsigned) unsigned_paths.insert(target);
        if (!a.mime) a.mime = eyp_mime_for_name(target, std::nullopt);
        if (ends_with_eyp(target)) {
          auto inner = eyp_open_nested(*a.data, target, nested, budget, p.uyarilar);
          if (!inner) return std::unexpected(std::move(inner.error()));
          a.ic_eyp = *inner;
        }
      }
      ++k;
    }
    p.ekler.push_back(std::move(a));
  }
  // In an update the metadata lists no attachments, so the package's ek files arrive here, after
  // the base package at index 0.
  for (std::size_t i = 0; i < attachment_rels.size(); ++i) {
    const auto& r = attachment_rels[i];
    if (claimed[i] || !store.has(r.target)) continue;
    EypAttachment a;
    a.ad = eyp_last_segment(r.target);
    a.path = r.target;
    a.data = store.entries.find(r.target)->second;
    a.mime = eyp_mime_for_name(r.target, std::nullopt);
    a.imzali_mi = unsigned_ids.contains(r.id) ? kEypUnsigned : kEypUndeclared;
    roles.undeclared.push_back(p.ekler.size());
    p.ekler.push_back(std::move(a));
  }

  // The signer information.
  auto final_rels = of_kind("nihaiustveri");
  // belgeimza is consulted only when no nihaiustveri relationship exists, not when the target of
  // one is absent.
  if (final_rels.empty()) final_rels = of_kind("belgeimza");
  std::optional<std::string> final_part;
  p.imzalar = std::move(default_signers);
  p.belge_no = metadata.belge_no;
  p.tarih = metadata.tarih;
  if (!final_rels.empty() && store.has(final_rels.front().target)) {
    auto tree = eyp_read_xml_part(store, final_rels.front().target);
    if (!tree) return std::unexpected(std::move(tree.error()));
    EypSignerInfo info = read_nihai_ustveri(*tree->root);
    // The signer list is replaced as a whole, even by an empty one, while number and date give way
    // only to values that were found.
    p.imzalar = std::move(info.imzalar);
    if (info.belge_no) p.belge_no = std::move(info.belge_no);
    if (info.tarih) p.tarih = std::move(info.tarih);
    final_part = final_rels.front().target;
  }

  // Needs unsigned_paths complete, so it must follow the attachment matching.
  auto manifests = eyp_check_manifests(store, rels, metadata.surum, is_update, p.uyarilar, &unsigned_paths);
  if (!manifests) return std::unexpected(std::move(manifests.error()));
  p.ozet = std::move(*manifests);
  EypScopeInput scope;
  scope.surum = metadata.surum;
  scope.is_update = is_update;
  scope.metadata_part = metadata_part;
  scope.declared_file_name = metadata.dosya_adi;
  scope.cover_letters = &p.ust_yazi;
  scope.final_metadata_part = final_part;
  scope.attachments = &p.ekler;
  scope.unsigned_paths = &unsigned_paths;
  eyp_scope_checks(p.ozet, scope, p.uyarilar);
  auto files = eyp_find_signature_files(store, rels, metadata.surum, is_update, p.uyarilar);
  if (!files) return std::unexpected(std::move(files.error()));
  p.zozo_dosyalari = std::move(*files);
  eyp_signature_scope_check(p.ozet, p.zozo_dosyalari, eyp_need_nihai(p.ozet, metadata.surum), p.uyarilar);
  roles.relationships = &rels;
  roles.surum = metadata.surum;
  roles.is_update = is_update;
  roles.declared_file_name = metadata.dosya_adi;
  // Runs after the manifests and signature files are stored in p, since it reads both, and marks
  // attachments by the indexes gathered above.
  eyp_role_checks(p, roles);

  // The moves wait until here because roles.surum is a view of metadata.surum; moving it earlier
  // would leave the role checks reading a moved-from string.
  p.surum = std::move(metadata.surum);
  p.belge_id = std::move(metadata.belge_id);
  p.konu = std::move(metadata.konu);
  p.dil = std::move(metadata.dil);
  p.guvenlik_kodu = std::move(metadata.guvenlik_kodu);
  p.sdp = std::move(metadata.sdp);
  p.dogrulama_adresi = std::move(metadata.dogrulama_adresi);
  p.olusturan = std::move(metadata.olusturan);
  p.dagitim = std::move(metadata.dagitim);
  return p;
}

}  // namespace dravik_qes_core::verify::eyp
