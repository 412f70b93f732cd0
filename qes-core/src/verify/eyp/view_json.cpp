/*
 * Converts a package summary to JSON and reads the stored view back. eyp_view_of builds the JSON
 * tree once, from small per-type helpers, and keeps it next to the verdict. The serialize side
 * streams that tree through a TextWriter; the deserialize side takes it from a Cursor and rebuilds
 * it without checking the inner fields. Attachments can contain whole packages, so
 * eyp_metadata_value and attachment_value call each other. File contents never enter the tree,
 * only their lengths.
 */
#include "verify/eyp/view_json.h"

#include <array>
#include <utility>

#include "json/describe.h"
#include "verify/report_json.h"
#include "verify/report_names.h"

namespace dravik_qes_core::verify::eyp {
namespace {

using nlohmann::json;

// Indexed by the numeric value of EypWarningKind, so a new kind needs its code at the same
// position. Too many entries fail to compile, but too few leave empty names at the end without any
// error.
constexpr std::array<std::string_view, kEypWarningKindCount> kWarningCodes = {
    "SURUM_1",          "COKLU_USTYAZI",          "OZET_EKSIK",          "REFERANS_EKSIK",
    "KAPSANMAYAN_ENTRY", "ALGORITMA_BILINMIYOR",   "ZAYIF_ALGORITMA",     "GUNCELLEME_PAKETI",
    "IC_EYP_DERINLIK",  "IC_EYP_ACILAMADI",       "HRF_EK",              "FZK_EK",
    "ZOZO_DOSYASI_EKSIK", "USTYAZI_KAPSAM_DISI",  "USTVERI_KAPSAM_DISI", "NIHAIUSTVERI_KAPSAM_DISI",
    "EK_KAPSAM_DISI",   "PAKETOZETI_KAPSAM_DISI", "ZOZO_KAPSAM_DISI",    "EK_ADI_UYUSMUYOR",
    "ROL_CAKISMASI",    "COKLU_ROL",              "ROL_UYUSMUYOR",       "ROLSUZ_IMZALI_BILESEN",
    "EK_USTVERIDE_YOK", "EK_BAGI_IMZASIZ",        "GUNCELLEME_KAPSAM_DISI", "ORIJINAL_PAKET_DOGRULANAMADI",
    "PARAF_KAPSAM_DISI"};
// Position equals the numeric value of EypDigestStatus; reordering either one silently renames
// every status after the change.
constexpr std::array<std::string_view, 7> kStatusNames = {"OK",           "FAIL",        "EKSIK", "HARICI",
                                                          "ALGORITMA_YOK", "DEGER_BOZUK", "ZAYIF"};
constexpr std::array<std::string_view, 3> kManifestNames = {"PaketOzeti", "NihaiOzet", "ParafOzeti"};
constexpr std::array<std::string_view, 3> kGroupNames = {"zozo", "muhur", "paraf"};
constexpr std::array<std::string_view, 3> kSourceNames = {"DED", "HRF", "FZK"};

// The bounds check lets raw numbers such as katman or tur be passed straight in. With three names,
// index 2 gives the last one and index 3 gives "?", not a read past the array.
template <std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, std::size_t index) {
  return index < N ? names[index] : std::string_view("?");
}

// Every text goes in as the writer will print it, so the value and its text never disagree and printing
// never meets a byte sequence it cannot encode.
json text(std::string_view value) { return json(dravik_qes_core::json::valid_text(value)); }

// An absent value leaves its key out altogether instead of writing null, while a present but empty
// string is still written.
void put_text(json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = text(*value);
}

// Absent bytes and an empty file both read as 0 here. Callers that must tell them apart test the
// optional first, as attachment_value does.
json byte_length(const EypBytes& bytes) {
  json o = json::object();
  o["byteLength"] = static_cast<std::uint64_t>(bytes ? bytes->size() : 0);
  return o;
}

json contact_value(const EypIletisim& c) {
  json o = json::object();
  put_text(o, "telefon", c.telefon);
  put_text(o, "telefonDiger", c.telefon_diger);
  put_text(o, "eposta", c.eposta);
  put_text(o, "faks", c.faks);
  put_text(o, "webAdresi", c.web_adresi);
  return o;
}

// A contact that exists but has no fields set still appears, as an empty object.
void put_contact(json& object, const std::optional<EypIletisim>& contact) {
  if (contact) object["iletisim"] = contact_value(*contact);
}

// The "tur" key tells a reader which of the three shapes follows, since each party type carries
// different fields.
json party_value(const EypParty& party) {
  json o = json::object();
  if (const auto* k = std::get_if<EypKurumKurulus>(&party)) {
    o["tur"] = "KurumKurulus";
    put_text(o, "kkk", k->kkk);
    o["adi"] = text(k->adi);
    put_contact(o, k->iletisim);
  } else if (const auto* t = std::get_if<EypTuzelSahis>(&party)) {
    o["tur"] = "TuzelSahis";
    if (t->id) {
      json id = json::object();
      put_text(id, "scheme", t->id->scheme);
      id["value"] = text(t->id->value);
      o["id"] = std::move(id);
    }
    o["adi"] = text(t->adi);
    put_contact(o, t->iletisim);
  } else {
    // std::get throws if the variant holds something else, so a further party type needs its own
    // branch above this one.
    const auto& g = std::get<EypGercekSahis>(party);
    o["tur"] = "GercekSahis";
    o["adSoyad"] = text(g.ad_soyad);
    put_text(o, "unvan", g.unvan);
    put_text(o, "tckn", g.tckn);
    put_contact(o, g.iletisim);
  }
  return o;
}

json distribution_value(const EypDagitim& d) {
  json o = json::object();
  o["taraf"] = party_value(d.taraf);
  put_text(o, "ivedilik", d.ivedilik);
  put_text(o, "dagitimTuru", d.dagitim_turu);
  put_text(o, "miat", d.miat);
  return o;
}

json signer_value(const EypSigner& s) {
  json o = json::object();
  o["adSoyad"] = text(s.ad_soyad);
  put_text(o, "unvan", s.unvan);
  put_text(o, "gorev", s.gorev);
  put_text(o, "tckn", s.tckn);
  put_text(o, "aciklama", s.aciklama);
  put_text(o, "tarih", s.tarih);
  return o;
}

json cover_letter_value(const EypCoverLetter& letter) {
  json o = json::object();
  o["path"] = text(letter.path);
  o["mime"] = text(letter.mime);
  o["bytes"] = byte_length(letter.data);
  return o;
}

// Beyond source and name, nearly everything depends on the kind of attachment, so a key appears
// only when there is something to say.
json attachment_value(const EypAttachment& a) {
  json o = json::object();
  o["kaynak"] = name_in(kSourceNames, a.tur);
  o["ad"] = text(a.ad);
  put_text(o, "dosyaAdi", a.dosya_adi);
  put_text(o, "mime", a.mime);
  if (a.sira_no) o["siraNo"] = *a.sira_no;
  put_text(o, "aciklama", a.aciklama);
  // Three states are kept apart: signed gives true, unsigned gives false, and any other value
  // drops the key, so that an unknown state is not mistaken for unsigned.
  if (a.imzali_mi == kEypUnsigned || a.imzali_mi == kEypSigned) o["imzaliMi"] = a.imzali_mi == kEypSigned;
  put_text(o, "path", a.path);
  // Unlike a cover letter, an attachment without data gets no "bytes" key, which keeps it distinct
  // from an attachment of length 0.
  if (a.data) o["bytes"] = byte_length(a.data);
  if (a.referans) {
    json r = json::object();
    r["eyazismaIdMi"] = a.referans->eyazisma_id_mi;
    put_text(r, "id", a.referans->id);
    put_text(r, "url", a.referans->url);
    o["referans"] = std::move(r);
  }
  // The nested package is written with its metadata alone; its verdict is not part of this object.
  // The recursion goes as deep as the packages are nested.
  if (a.ic_eyp) o["icEyp"] = eyp_metadata_value(*a.ic_eyp);
  // Written only when true, so a missing key means that the attachment was not marked as out of
  // scope.
  if (a.kapsam_disi) o["kapsamDisi"] = true;
  return o;
}

// Both lists are written even when empty, and "mevcut" says whether the manifest was there, so an
// empty list can be told from a missing manifest.
json manifest_value(const EypDigestManifest& m) {
  json o = json::object();
  o["katman"] = eyp_manifest_name(m.katman);
  o["mevcut"] = m.mevcut;
  json refs = json::array();
  for (const auto& r : m.referanslar) {
    json ref = json::object();
    ref["uri"] = text(r.uri);
    ref["algoritma"] = text(r.algoritma);
    ref["durum"] = eyp_digest_status_name(r.durum);
    refs.push_back(std::move(ref));
  }
  o["referanslar"] = std::move(refs);
  json uncovered = json::array();
  for (const auto& name : m.kapsanmayan) uncovered.push_back(text(name));
  o["kapsanmayan"] = std::move(uncovered);
  return o;
}

json signature_file_value(const EypSignatureFile& f) {
  json o = json::object();
  o["tur"] = eyp_signature_group_name(f.tur);
  o["imzPath"] = text(f.imz_path);
  o["imz"] = byte_length(f.imz);
  o["icerikPath"] = text(f.icerik_path);
  o["icerik"] = byte_length(f.icerik);
  return o;
}

json warning_value(const EypWarning& w) {
  json o = json::object();
  o["kod"] = eyp_warning_code(w.kind);
  put_text(o, "detay", w.detay);
  return o;
}

// Keeps the order of the vector and gives [] for an empty one, so readers find the list keys of a
// package present in every case.
template <class T, class F>
json array_of(const std::vector<T>& items, F value) {
  json list = json::array();
  for (const auto& item : items) list.push_back(value(item));
  return list;
}

// ---- reader ----

constexpr std::array<std::string_view, 2> kViewKeys = {"verdict", "json"};

// Copies the parser's tree into nlohmann::json, whose objects keep their keys sorted. A view read
// back therefore has the same key order as one built by eyp_view_of, whatever order the input
// used.
json to_sorted(const dravik_qes_core::json::Value& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      json o = json::object();
      for (const auto& [key, member] : v.items()) o[key] = to_sorted(member);
      return o;
    }
    case nlohmann::json::value_t::array: {
      json a = json::array();
      for (const auto& element : v) a.push_back(to_sorted(element));
      return a;
    }
    case nlohmann::json::value_t::string: return json(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean: return json(v.get<bool>());
    // Unsigned, signed and floating numbers keep their own types, because write_json_value picks
    // the output form by type. Squeezing them into one would alter large integers.
    case nlohmann::json::value_t::number_unsigned: return json(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return json(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return json(v.get<double>());
    default: return json(nullptr);
  }
}

// The name's position in enum_names becomes the enum value. write_view indexes the same table the
// other way round, so both directions stay in agreement as long as the table follows the enum's
// order.
dravik_qes_core::json::Read<SimpleVerdict> read_verdict(dravik_qes_core::json::Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  auto index = dravik_qes_core::json::held_name(*held, enum_names<SimpleVerdict>());
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<SimpleVerdict>(*index);
}

// Accepts any JSON value, null included; the content of "json" is carried along and not validated
// against the package model.
dravik_qes_core::json::Read<json> read_any(dravik_qes_core::json::Cursor& c) {
  auto held = c.hold();
  if (!held) return std::unexpected(std::move(held.error()));
  return to_sorted(held->value);
}

}  // namespace

// This and the three lookups below share name_in's "?" for values outside their table, so a caller
// gets printable text for any number.
std::string_view eyp_warning_code(EypWarningKind kind) {
  return name_in(kWarningCodes, static_cast<std::size_t>(kind));
}
std::string_view eyp_digest_status_name(EypDigestStatus status) {
  return name_in(kStatusNames, static_cast<std::size_t>(status));
}
std::string_view eyp_manifest_name(std::uint8_t katman) { return name_in(kManifestNames, katman); }
std::string_view eyp_signature_group_name(std::uint8_t tur) { return name_in(kGroupNames, tur); }

// Plain strings such as "konu" are written even when empty, optional ones only when set. The
// assignment order here does not reach the output, since the object sorts its keys.
json eyp_metadata_value(const EypPackage& p) {
  json o = json::object();
  o["surum"] = text(p.surum);
  o["belgeId"] = text(p.belge_id);
  put_text(o, "belgeNo", p.belge_no);
  put_text(o, "tarih", p.tarih);
  o["konu"] = text(p.konu);
  put_text(o, "dil", p.dil);
  put_text(o, "guvenlikKodu", p.guvenlik_kodu);
  if (p.sdp) {
    json sdp = json::object();
    sdp["kod"] = text(p.sdp->kod);
    sdp["ad"] = text(p.sdp->ad);
    o["sdp"] = std::move(sdp);
  }
  put_text(o, "dogrulamaAdresi", p.dogrulama_adresi);
  o["olusturan"] = party_value(p.olusturan);
  o["dagitim"] = array_of(p.dagitim, distribution_value);
  o["imzalar"] = array_of(p.imzalar, signer_value);
  o["ustYazi"] = array_of(p.ust_yazi, cover_letter_value);
  o["ekler"] = array_of(p.ekler, attachment_value);
  o["ozet"] = array_of(p.ozet, manifest_value);
  o["zozoDosyalari"] = array_of(p.zozo_dosyalari, signature_file_value);
  o["uyarilar"] = array_of(p.uyarilar, warning_value);
  // Present only for update packages, so the key itself marks one. The fields stay a list of name
  // and value pairs, which keeps their order and any repeated names.
  if (p.guncelleme) {
    json u = json::object();
    u["path"] = text(p.guncelleme->path);
    u["alanlar"] = array_of(p.guncelleme->alanlar, [](const EypField& f) {
      json field = json::object();
      field["ad"] = text(f.ad);
      field["deger"] = text(f.deger);
      return field;
    });
    o["guncelleme"] = std::move(u);
  }
  return o;
}

// Each of the three reports is passed as a pointer, null when the package had no such signature,
// so signature_report_value gets called for all of them.
json package_summary_value(const PackageSummary& s) {
  json o = json::object();
  o["package"] = eyp_metadata_value(s.package);
  signature_report_value(o, "zozo", s.zozo ? &*s.zozo : nullptr);
  signature_report_value(o, "muhur", s.muhur ? &*s.muhur : nullptr);
  signature_report_value(o, "paraf", s.paraf ? &*s.paraf : nullptr);
  verdict_entry_value(o, s.verdict);
  assurance_value(o, s.assurance);
  o["countersignature_unverified"] = s.countersignature_unverified;
  o["ess_missing"] = s.ess_missing;
  o["embedded_content_mismatch"] = s.embedded_content_mismatch;
  o["note"] = text(s.note);
  return o;
}

// The verdict is stored beside the JSON as well as inside it, so code holding a view can branch on
// it without searching the tree.
EypView eyp_view_of(const PackageSummary& summary) { return EypView{summary.verdict, package_summary_value(summary)}; }

// Walks the tree recursively and writes members in sorted key order, which makes the text the same
// for equal trees.
void write_json_value(dravik_qes_core::json::TextWriter& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      out.begin_object();
      for (const auto& [key, member] : value.items()) {
        out.key(key);
        write_json_value(out, member);
      }
      out.end_object();
      break;
    case json::value_t::array:
      out.begin_array();
      for (const auto& element : value) write_json_value(out, element);
      out.end_array();
      break;
    case json::value_t::string: out.string(value.get_ref<const std::string&>()); break;
    case json::value_t::boolean: out.boolean(value.get<bool>()); break;
    case json::value_t::number_unsigned: out.unsigned_number(value.get<std::uint64_t>()); break;
    case json::value_t::number_integer: out.signed_number(value.get<std::int64_t>()); break;
    // Narrows to float before printing. A float 0.1 held in the tree as the double
    // 0.10000000149011612 turns back into the same float and can be printed in its short form.
    case json::value_t::number_float: out.float32_number(static_cast<float>(value.get<double>())); break;
    default: out.null(); break;
  }
}

namespace {

// A null pointer stands for "no view" and is written as JSON null, which deserialize_eyp_view
// reads back as an empty optional.
void write_view(dravik_qes_core::json::TextWriter& out, const EypView* view) {
  if (view == nullptr) {
    out.null();
    return;
  }
  out.begin_object();
  out.key("verdict");
  out.string(enum_names<SimpleVerdict>()[static_cast<std::size_t>(view->verdict)]);
  out.key("json");
  write_json_value(out, view->json);
  out.end_object();
}

}  // namespace

// Writes a key and its value, so the caller must have an object open on the writer. For a bare
// value use eyp_view_json.
void serialize_eyp_view(dravik_qes_core::json::TextWriter& out, const EypView* view) {
  out.key("eyp");
  write_view(out, view);
}

// Accepts null, a two-element array in the order verdict, json, or an object with those two keys
// in either order. The result has three outcomes: an error, an empty optional for null, or a view.
dravik_qes_core::json::Read<std::optional<EypView>> deserialize_eyp_view(dravik_qes_core::json::Cursor& c) {
  namespace dj = dravik_qes_core::json;
  auto token = c.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  // Remembered before anything is consumed, so that errors about the value as a whole, such as a
  // wrong length or a missing field, point to its start and not to where reading stopped.
  const std::size_t at = c.offset();
  EypView view;
  if (*token == dj::Token::Null) {
    auto skipped = c.skip();
    if (!skipped) return std::unexpected(std::move(skipped.error()));
    return std::optional<EypView>();
  }
  if (*token == dj::Token::Array) {
    if (auto begun = c.begin_array(); !begun) return std::unexpected(std::move(begun.error()));
    std::size_t count = 0;
    // count is the number of elements read so far. For ["...", {}] the loop ends with count 2 and
    // passes; a single element ends with 1 and is refused below; a third is refused as soon as it
    // is seen, without being read.
    for (;; ++count) {
      auto more = c.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (count == 0) {
        auto verdict = read_verdict(c);
        // in_index, like in_key further down, adds the position to the error so the message can
        // say which part of the view was bad.
        if (!verdict) return std::unexpected(std::move(verdict.error()).in_index(0));
        view.verdict = *verdict;
      } else if (count == 1) {
        auto value = read_any(c);
        if (!value) return std::unexpected(std::move(value.error()).in_index(1));
        view.json = std::move(*value);
      } else {
        return std::unexpected(c.fail("invalid length 3, expected fewer elements in array", at));
      }
    }
    if (count < 2) {
      return std::unexpected(
          c.fail("invalid length " + std::to_string(count) + ", expected struct EypView with 2 elements", at));
    }
    return std::optional<EypView>(std::move(view));
  }
  if (*token != dj::Token::Object) {
    // The value is read in full only so that the message can name the type that was found.
    auto held = c.hold();
    if (!held) return std::unexpected(std::move(held.error()));
    return std::unexpected(c.fail(dj::invalid_type_text(held->value, "struct EypView"), held->offset));
  }
  if (auto begun = c.begin_object(); !begun) return std::unexpected(std::move(begun.error()));
  bool have_verdict = false;
  bool have_json = false;
  for (;;) {
    // Taken before the key is read, so that an unknown field is reported at the key and not after
    // it.
    const std::size_t key_at = c.offset();
    auto key = c.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (**key == "verdict") {
      auto verdict = read_verdict(c);
      if (!verdict) return std::unexpected(std::move(verdict.error()).in_key("verdict"));
      view.verdict = *verdict;
      have_verdict = true;
    } else if (**key == "json") {
      auto value = read_any(c);
      if (!value) return std::unexpected(std::move(value.error()).in_key("json"));
      view.json = std::move(*value);
      have_json = true;
    } else {
      return std::unexpected(c.fail("unknown field `" + **key + "`, expected " + dj::expected_names_text(kViewKeys),
                                    key_at));
    }
  }
  // Checked after the whole object is read, as the keys may come in any order. If both are
  // missing, "verdict" is the one reported.
  if (!have_verdict) return std::unexpected(c.fail(dj::missing_field_text("verdict"), at));
  if (!have_json) return std::unexpected(c.fail(dj::missing_field_text("json"), at));
  return std::optional<EypView>(std::move(view));
}

// The writer appends to the local string, which is returned once the view is complete. A null view
// gives the text null.
std::string eyp_view_json(const EypView* view) {
  std::string text;
  dravik_qes_core::json::TextWriter out(text);
  write_view(out, view);
  return text;
}

dravik_qes_core::json::Read<std::optional<EypView>> read_eyp_view_json(std::string_view text) {
  dravik_qes_core::json::Cursor c(text);
  auto view = deserialize_eyp_view(c);
  if (!view) return view;
  // Reading a view is not enough for a standalone text: the cursor must also finish cleanly, and
  // otherwise its error replaces the view that was already read.
  if (auto done = c.finish(); !done) return std::unexpected(std::move(done.error()));
  return view;
}

}  // namespace dravik_qes_core::verify::eyp
