/*
 * Fills the metadata records from parsed XML trees by looking elements up by name, leaving an
 * absent or blank element as none, an empty string or a default. Two kinds of lookup are combined:
 * a search through the whole subtree, and a walk over direct children where the same name may also
 * occur deeper. The üstveri reader hands its subtrees to the party, distribution and attachment
 * readers, which share the text and contact helpers. Both relationship readers start from the same
 * raw list and differ in how they turn a target into an entry name. No state is kept between
 * calls.
 */
#include "verify/eyp/metadata.h"

#include <cstdint>
#include <utility>

#include "text/lower_root.h"
#include "text/white_space.h"
#include "verify/tree/accessors.h"

namespace dravik_qes_core::verify::eyp {
namespace {

using tree::as_element;

// Each child is tested before its own subtree, and that subtree before the next sibling. A match
// nested in an earlier sibling therefore wins over a direct child that comes later. Recursion goes
// as deep as the elements are nested.
const XmlElement* find_in(const XmlElement& element, std::string_view local) {
  for (const auto& node : element.children) {
    const XmlElement* child = as_element(node);
    if (child == nullptr) continue;
    if (child->local.view() == local) return child;
    if (const XmlElement* deeper = find_in(*child, local)) return deeper;
  }
  return nullptr;
}

// Two passes put an element's own text ahead of its children's, so the result can differ from
// reading order: text "a", a child holding "c", then text "d" gives "adc".
void collect_text(const XmlElement& element, std::string& out) {
  for (const auto& node : element.children) {
    if (const auto* text = std::get_if<tree::XmlText>(&node)) out += text->text.view();
  }
  for (const auto& node : element.children) {
    if (const XmlElement* child = as_element(node)) collect_text(*child, out);
  }
}

// Visits direct child elements without descending, for callers that must not pick up a same-named
// element from a nested record.
template <class F>
void each_child(const XmlElement& element, F f) {
  for (const auto& node : element.children) {
    if (const XmlElement* child = as_element(node)) f(*child);
  }
}

// Accepts plain ASCII digits, so a sign or an inner space gives none, while "007" gives 7.
std::optional<std::uint32_t> sira_no_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps the 64-bit value from overflowing however long the text is:
    // "4294967295" is accepted and "4294967296" gives none.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The name and title come from Kisi when there is one, otherwise from Imzalayan itself. Makam
// stands in when Gorev is missing or blank. Without Imzalayan the name stays empty, but the signer
// is still returned.
EypSigner read_signer(const XmlElement& zozo) {
  EypSigner s;
  if (const XmlElement* imzalayan = eyp_find(zozo, "Imzalayan")) {
    const XmlElement* kisi = eyp_find(*imzalayan, "Kisi");
    const XmlElement& name = kisi ? *kisi : *imzalayan;
    s.ad_soyad = eyp_person_name(name);
    s.unvan = eyp_child_text(name, "Unvan");
    s.gorev = eyp_child_text(*imzalayan, "Gorev");
    if (!s.gorev) s.gorev = eyp_child_text(zozo, "Makam");
    s.tckn = mask_tckn(eyp_child_text(*imzalayan, "TCKN"));
  } else {
    s.gorev = eyp_child_text(zozo, "Makam");
  }
  // Direct children are used so that a Tarih or Aciklama nested deeper is not taken. If one
  // repeats, the last non-blank one wins, unlike eyp_find, which returns the first.
  each_child(zozo, [&](const XmlElement& child) {
    auto text = eyp_text(child);
    if (!text) return;
    if (child.local.view() == "Tarih") s.tarih = std::move(text);
    else if (child.local.view() == "Aciklama") s.aciklama = std::move(text);
  });
  return s;
}

struct RawRelationship {
  std::string type;
  std::string target;
  std::string id;
};

// A missing attribute becomes an empty string, so a Relationship element is kept even when
// incomplete.
std::vector<RawRelationship> raw_relationships(const XmlElement& root) {
  std::vector<RawRelationship> out;
  for (const XmlElement* r : tree::xml_descendants(root, "Relationship")) {
    const auto target = tree::xml_attr(r->attributes, "Target");
    out.push_back({eyp_attr_text(*r, "Type").value_or(""), std::string(target.value_or("")),
                   eyp_attr_text(*r, "Id").value_or("")});
  }
  return out;
}

}  // namespace

const XmlElement* eyp_find(const XmlElement& element, std::string_view local) { return find_in(element, local); }

std::optional<std::string> eyp_text(const XmlElement& element) {
  std::string all;
  collect_text(element, all);
  // The trimmed view points into the local string, so it has to be copied before returning.
  const std::string_view trimmed = text::trim_white_space(all);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The first match decides: if it is blank the result is none, even when a later element of that
// name has text.
std::optional<std::string> eyp_child_text(const XmlElement& element, std::string_view local) {
  const XmlElement* found = eyp_find(element, local);
  return found ? eyp_text(*found) : std::nullopt;
}

std::optional<std::string> eyp_attr_text(const XmlElement& element, std::string_view name) {
  const auto value = tree::xml_attr(element.attributes, name);
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

// The order comes from this list, not from the document. A missing part adds no extra space, so
// IlkAdi "Ali" and Soyadi "Kaya" give "Ali Kaya".
std::string eyp_person_name(const XmlElement& element) {
  std::string out;
  for (const char* part : {"OnEk", "IlkAdi", "IkinciAdi", "Soyadi"}) {
    if (auto text = eyp_child_text(element, part)) {
      if (!out.empty()) out += ' ';
      out += *text;
    }
  }
  return out;
}

std::optional<std::string> mask_tckn(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string out;
  const std::string& s = *text;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] < '0' || s[i] > '9') {
      out += s[i++];
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // The run must be measured in full before deciding: "12345678901" becomes "123******01", while
    // a run of 10 or 12 digits is copied as it is.
    if (j - i == 11) {
      out += s.substr(i, 3) + "******" + s.substr(j - 2, 2);
    } else {
      out += s.substr(i, j - i);
    }
    i = j;
  }
  return out;
}

std::optional<EypIletisim> read_contact(const XmlElement& element) {
  const XmlElement* c = eyp_find(element, "IletisimBilgisi");
  if (c == nullptr) return std::nullopt;
  EypIletisim out{eyp_child_text(*c, "Telefon"), eyp_child_text(*c, "TelefonDiger"), eyp_child_text(*c, "EPosta"),
                  eyp_child_text(*c, "Faks"), eyp_child_text(*c, "WebAdresi")};
  // A contact element with no filled field counts as no contact, so a returned record has at least
  // one value.
  if (!out.telefon && !out.telefon_diger && !out.eposta && !out.faks && !out.web_adresi) return std::nullopt;
  return out;
}

// The kinds are tried in a fixed order and the first one found wins. When none is found the
// element itself is read as a person, so a party is returned even for an empty element.
EypParty read_party(const XmlElement& element) {
  if (const XmlElement* k = eyp_find(element, "KurumKurulus")) {
    return EypKurumKurulus{eyp_child_text(*k, "KKK"), eyp_child_text(*k, "Adi").value_or(""), read_contact(*k)};
  }
  if (const XmlElement* t = eyp_find(element, "TuzelSahis")) {
    EypTuzelSahis party;
    if (const XmlElement* id = eyp_find(*t, "Id")) {
      // An Id without text is dropped along with its schemeID.
      if (auto value = eyp_text(*id)) party.id = EypTuzelSahisId{std::move(*value), eyp_attr_text(*id, "schemeID")};
    }
    party.adi = eyp_child_text(*t, "Adi").value_or("");
    party.iletisim = read_contact(*t);
    return party;
  }
  const XmlElement* found = eyp_find(element, "GercekSahis");
  const XmlElement& person = found ? *found : element;
  const XmlElement* kisi = eyp_find(person, "Kisi");
  const XmlElement& name = kisi ? *kisi : person;
  return EypGercekSahis{eyp_person_name(name), eyp_child_text(name, "Unvan"),
                        mask_tckn(eyp_child_text(person, "TCKN")), read_contact(person)};
}

std::vector<EypDagitim> read_distribution_list(const XmlElement& list) {
  std::vector<EypDagitim> out;
  each_child(list, [&](const XmlElement& d) {
    if (d.local.view() != "Dagitim") return;
    out.push_back(EypDagitim{read_party(d), eyp_child_text(d, "Ivedilik"), eyp_child_text(d, "DagitimTuru"),
                             eyp_child_text(d, "Miat")});
  });
  return out;
}

EypEk read_attachment(const XmlElement& ek) {
  EypEk out;
  const XmlElement* id = eyp_find(ek, "Id");
  const auto tur = eyp_child_text(ek, "Tur");
  // Missing or unrecognised text falls through to kEypEkDed.
  out.tur = tur == "HRF" ? kEypEkHrf : tur == "FZK" ? kEypEkFzk : kEypEkDed;
  if (id != nullptr) {
    // The Value attribute takes precedence over the element's text.
    out.id = eyp_attr_text(*id, "Value");
    if (!out.id) out.id = eyp_text(*id);
    out.eyazisma_id_mi = tree::xml_attr(id->attributes, "EYazismaIdMi") == std::optional<std::string_view>("true");
  }
  out.belge_no = eyp_child_text(ek, "BelgeNo");
  out.dosya_adi = eyp_child_text(ek, "DosyaAdi");
  out.mime_turu = eyp_child_text(ek, "MimeTuru");
  if (auto ad = eyp_child_text(ek, "Ad")) {
    out.ad = std::move(*ad);
  } else {
    // Falls back to the file name and then to a fixed word, so this field is not left empty.
    out.ad = out.dosya_adi.value_or("Ek");
  }
  out.sira_no = sira_no_of(eyp_child_text(ek, "SiraNo"));
  out.aciklama = eyp_child_text(ek, "Aciklama");
  // Stays unset when the element is missing or blank, which keeps "not declared" distinct from
  // "declared false".
  if (auto imzali = eyp_child_text(ek, "ImzaliMi")) out.imzali_mi = *imzali == "true";
  out.referans = eyp_child_text(ek, "Referans");
  return out;
}

std::expected<EypMetadata, EypError> read_ustveri(const XmlElement& root) {
  // The root name is compared in lower case, and a mismatch is the one failure this reader
  // reports.
  if (text::lower_root(root.local.view()) != "ustveri") return std::unexpected(eyp_limit_code(kEypMissingUstveri));
  EypMetadata m;
  const auto ns = tree::xml_own_namespace(root);
  // A namespace ending in "-1" gives "1"; any other ending, or no namespace at all, gives "2".
  m.surum = ns && ns->size() >= 2 && ns->ends_with("-1") ? "1" : "2";
  m.belge_id = eyp_child_text(root, "BelgeId").value_or("");
  m.konu = eyp_child_text(root, "Konu").value_or("");
  m.dil = eyp_child_text(root, "Dil");
  m.guvenlik_kodu = eyp_child_text(root, "GuvenlikKodu");
  if (const XmlElement* sdp = eyp_find(root, "AnaSdp")) {
    // The record is created when Kod has text, which upholds the model's rule that kod is never
    // empty.
    if (auto kod = eyp_child_text(*sdp, "Kod")) m.sdp = EypSdp{std::move(*kod), eyp_child_text(*sdp, "Ad").value_or("")};
  }
  m.dogrulama_adresi = eyp_child_text(root, "DogrulamaAdresi");
  if (const XmlElement* o = eyp_find(root, "Olusturan")) m.olusturan = read_party(*o);
  // Attachments carry their own BelgeNo, DosyaAdi and MimeTuru, so a subtree search here could
  // return an attachment's value as the document's.
  each_child(root, [&](const XmlElement& child) {
    auto text = eyp_text(child);
    if (!text) return;
    const std::string_view local = child.local.view();
    if (local == "Tarih") m.tarih = std::move(text);
    else if (local == "BelgeNo") m.belge_no = std::move(text);
    else if (local == "DosyaAdi") m.dosya_adi = std::move(text);
    else if (local == "MimeTuru") m.mime_turu = std::move(text);
  });
  if (const XmlElement* list = eyp_find(root, "DagitimListesi")) m.dagitim = read_distribution_list(*list);
  if (const XmlElement* ekler = eyp_find(root, "Ekler")) {
    each_child(*ekler, [&](const XmlElement& ek) {
      if (ek.local.view() == "Ek") m.ekler.push_back(read_attachment(ek));
    });
  }
  return m;
}

EypSignerInfo read_nihai_ustveri(const XmlElement& root) {
  EypSignerInfo info;
  // Signer entries have a Tarih of their own, so the document's date is taken from direct
  // children.
  each_child(root, [&](const XmlElement& child) {
    auto text = eyp_text(child);
    if (!text) return;
    if (child.local.view() == "BelgeNo") info.belge_no = std::move(text);
    else if (child.local.view() == "Tarih") info.tarih = std::move(text);
  });
  for (const XmlElement* zozo : tree::xml_descendants(root, "Zozo")) info.imzalar.push_back(read_signer(*zozo));
  return info;
}

// Targets are taken as relative to the package root: a leading slash is stripped before the store
// resolves the name.
std::vector<EypRelationship> read_relationships(const XmlElement& root, const EypEntryStore& store) {
  std::vector<EypRelationship> out;
  for (auto& r : raw_relationships(root)) {
    out.push_back({std::move(r.type), eyp_resolve_target(eyp_strip_leading_slash(r.target), store), std::move(r.id)});
  }
  return out;
}

std::expected<std::vector<EypRelationship>, EypError> read_part_relationships(const XmlElement& root,
                                                                            std::string_view source_part,
                                                                            const EypEntryStore& store) {
  std::vector<EypRelationship> out;
  for (auto& r : raw_relationships(root)) {
    // Works on a copy so that the error can report the target as written. The segments below are
    // views into this copy and into source_part, so the copy must not change once splitting
    // starts.
    std::string target = r.target;
    // Must run before the path is examined, so that a leading backslash counts as absolute and
    // "..\" is recognised as a step up.
    for (char& c : target) {
      if (c == '\\') c = '/';
    }
    std::vector<std::string_view> segments;
    const std::size_t last = source_part.rfind('/');
    // A relative target starts from the source part's folder; an absolute one, or a source part at
    // the root, starts with no segments. From "a/b.xml", the target "../c/./d.xml" starts with
    // "a", drops it, and ends as "c/d.xml".
    if (!target.starts_with('/') && last != std::string_view::npos) {
      std::string_view base = source_part.substr(0, last);
      for (std::size_t start = 0;;) {
        const std::size_t slash = base.find('/', start);
        segments.push_back(base.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
    }
    const std::string_view t = target;
    for (std::size_t start = 0;;) {
      const std::size_t slash = t.find('/', start);
      const std::string_view segment = t.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (segment == "..") {
        // One target that climbs above the root fails the whole call, and the relationships
        // gathered so far are discarded.
        if (segments.empty()) return std::unexpected(eyp_limit_code(kEypZipBomb, r.target));
        segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.push_back(segment);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    std::string joined;
    for (const auto& segment : segments) {
      if (!joined.empty()) joined += '/';
      joined += segment;
    }
    out.push_back({std::move(r.type), eyp_resolve_target(joined, store), std::move(r.id)});
  }
  return out;
}

}  // namespace dravik_qes_core::verify::eyp
