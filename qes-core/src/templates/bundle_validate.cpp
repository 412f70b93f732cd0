/*
 * Checks a bundle that has already been read and turns the results into coded findings, Turkish
 * texts and a JSON array. template_bundle_validate looks at form, slots, stripped lines and
 * checksum, while bundle_person_findings reports on persons through bundle_persons_to_import, so
 * the report and the selection follow one rule. A finding is a code plus named fields, and
 * import_finding_message looks those fields up by name, so the names must match at both ends.
 * finding_blocks separates the codes that stop an import from those that only inform. Nothing here
 * alters the bundle or keeps state between calls.
 */
#include "templates/bundle_validate.h"

#include <set>

#include "appearance/stamp_text.h"
#include "appearance/text_util.h"

namespace dravik_qes_core::templates {
namespace {

ImportFinding finding(std::string code, std::vector<std::pair<std::string, json::Value>> fields = {}) {
  return ImportFinding{std::move(code), std::move(fields)};
}

// Takes '#' and exactly six hex digits in either case: "#1a2B3c" passes, "#fff" fails on its
// length. The length is tested first, so the loop can index 1 to 6 without a further check.
bool color_valid(const std::string& c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    char x = c[i];
    if (!((x >= '0' && x <= '9') || (x >= 'a' && x <= 'f') || (x >= 'A' && x <= 'F'))) return false;
  }
  return true;
}

bool rect_in_bounds(const appearance::FractionRect& r) {
  // The small excess over 1 absorbs rounding in the sums: x 0.5 with w 0.5000000005 passes, x 0.5
  // with w 0.51 gives 1.01 and fails. A NaN in a member makes its comparison false, so such a
  // rectangle counts as out of bounds.
  constexpr double kLimit = 1.000000001;
  return r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= kLimit && r.y + r.h <= kLimit;
}

// Gives a text field raw and another value as its JSON text, so the number 2 becomes "2" without
// quotes. A field the finding lacks gives an empty text, and the message is still built.
std::string text_field(const ImportFinding& f, std::string_view name) {
  const json::Value* v = f.field(name);
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

// The role ids the template's slots name.
std::set<std::string> named_role_ids(const Template& t) {
  std::set<std::string> out;
  for (const auto& s : t.slots) {
    if (s.person_ref) out.insert(*s.person_ref);
  }
  return out;
}

}  // namespace

// The pointers lead into b.persons, so the bundle must outlive the result and its person list must
// not change meanwhile.
std::vector<const Person*> bundle_persons_to_import(const Bundle& b) {
  const std::set<std::string> named = named_role_ids(b.template_);
  std::vector<const Person*> out;
  for (const auto& p : b.persons) {
    // Tested before a person is added, so the list stops at exactly 64. Two persons with the same
    // role id each take a place.
    if (out.size() == kMaxBundlePersons) break;
    if (named.contains(p.role_id)) out.push_back(&p);
  }
  return out;
}

const json::Value* ImportFinding::field(std::string_view name) const {
  for (const auto& [k, v] : fields) {
    if (k == name) return &v;
  }
  return nullptr;
}

// Adds to the counts it is given, so one StrippedCounts can total many blocks. It only counts and
// leaves the lines as they are. A line can raise both counts, and a FromCert line without a
// custom_value does not count as a certificate value.
void count_stripped_lines(const std::vector<appearance::TextLine>& lines, StrippedCounts& counts) {
  for (const auto& l : lines) {
    if (l.source == appearance::LineSource::FromCert && l.custom_value) ++counts.cert_values;
    if (appearance::email_key_alias(l.key)) ++counts.email_lines;
  }
}

std::vector<ImportFinding> template_bundle_validate(const Bundle& b, std::string_view record_checksum) {
  std::vector<ImportFinding> out;
  if (b.kind != kBundleKind) {
    out.push_back(finding("wrong_kind", {{"found", b.kind}}));
    return out;
  }
  // A newer format is reported but does not end the checks, as the import is still tried.
  if (b.format_version >= 2) {
    out.push_back(finding("future_format_version", {{"found", static_cast<std::uint64_t>(b.format_version)},
                                                    {"current", static_cast<std::uint64_t>(kBundleFormatVersion)}}));
  }
  const Template& t = b.template_;
  if (t.id.empty()) {
    out.push_back(finding("structure_invalid", {{"message", "şablon kimliği (id) boş"}}));
    return out;
  }
  if (appearance::is_blank(t.name)) {
    out.push_back(finding("structure_invalid", {{"message", "şablon adı boş"}}));
    return out;
  }
  // Later findings point to a slot by its slot_id and compare role names, so the first slot
  // lacking either ends the checks.
  for (const auto& s : t.slots) {
    if (s.slot_id.empty() || appearance::is_blank(s.role_name)) {
      out.push_back(finding("structure_invalid", {{"message", "'" + s.slot_id + "' alanında kimlik/rol adı eksik"}}));
      return out;
    }
  }
  // The three tests are independent, so one slot can give up to three findings. A page is known
  // when some entry of t.pages carries its number; the position in the list does not matter.
  for (const auto& s : t.slots) {
    bool page_known = false;
    for (const auto& p : t.pages) page_known = page_known || p.page == s.page;
    if (!page_known) {
      out.push_back(finding("slot_page_out_of_range",
                            {{"slot_id", s.slot_id}, {"page", static_cast<std::uint64_t>(s.page)}}));
    }
    if (!rect_in_bounds(s.rect_fraction)) out.push_back(finding("slot_out_of_bounds", {{"slot_id", s.slot_id}}));
    if (!color_valid(s.color)) out.push_back(finding("invalid_color", {{"slot_id", s.slot_id}, {"color", s.color}}));
  }
  // Reports each repeated name once. With "A" on three slots, the first enters seen, the second is
  // refused there but enters recorded and gives the finding, and the third is refused by both.
  // Names are compared byte for byte, so "A" and "a" are different roles.
  std::set<std::string> seen, recorded;
  for (const auto& s : t.slots) {
    if (!seen.insert(s.role_name).second && recorded.insert(s.role_name).second) {
      out.push_back(finding("duplicate_role_name", {{"role_name", s.role_name}}));
    }
  }
  // Slots and persons share one total, so the findings give a single count for the whole bundle.
  // Persons that will not be imported are counted too.
  StrippedCounts counts;
  for (const auto& s : t.slots) count_stripped_lines(s.appearance.text_lines, counts);
  for (const auto& p : b.persons) count_stripped_lines(p.appearance.text_lines, counts);
  if (counts.cert_values > 0) {
    out.push_back(finding("cert_value_stripped", {{"count", static_cast<std::uint64_t>(counts.cert_values)}}));
  }
  if (counts.email_lines > 0) {
    out.push_back(finding("email_line_stripped", {{"count", static_cast<std::uint64_t>(counts.email_lines)}}));
  }
  if (b.checksum.empty()) {
    out.push_back(finding("checksum_missing"));
  } else {
    // A checksum passed in is used as it stands, so it must belong to this very record; one taken
    // before a change to b would give a wrong result.
    std::string actual = record_checksum.empty() ? bundle_checksum(b) : std::string(record_checksum);
    if (actual != b.checksum) {
      out.push_back(finding("checksum_mismatch", {{"expected", b.checksum}, {"actual", actual}}));
    }
  }
  return out;
}

std::vector<ImportFinding> bundle_person_findings(const Bundle& b) {
  std::vector<ImportFinding> out;
  // A bundle brings only the persons its template names, and says which: a bundle of thousands of unrelated
  // persons would otherwise fill the store without a word.
  const std::vector<const Person*> included = bundle_persons_to_import(b);
  const std::set<std::string> named = named_role_ids(b.template_);
  std::size_t unreferenced = 0, over_limit = 0;
  // Each person falls into one of two groups, and the included ones are then taken off the named
  // group. With 70 named and 5 unnamed persons, over_limit goes from 70 to 6 and unreferenced is
  // 5. The subtraction cannot go below zero, because included persons are all named ones.
  for (const auto& p : b.persons) (named.contains(p.role_id) ? over_limit : unreferenced) += 1;
  over_limit -= included.size();
  if (!included.empty()) {
    std::string names;
    for (const Person* p : included) names += (names.empty() ? "" : ", ") + p->role_name;
    out.push_back(finding("persons_included", {{"names", names}}));
  }
  if (unreferenced > 0) {
    out.push_back(finding("persons_unreferenced", {{"count", static_cast<std::uint64_t>(unreferenced)}}));
  }
  if (over_limit > 0) {
    out.push_back(finding("persons_over_limit", {{"count", static_cast<std::uint64_t>(over_limit)},
                                                 {"limit", static_cast<std::uint64_t>(kMaxBundlePersons)}}));
  }
  return out;
}

// A new code needs a branch here, reading the same field names its finding is built with. Without
// one the bare code is shown, through the last return.
std::string import_finding_message(const ImportFinding& f) {
  const std::string& c = f.code;
  if (c == "wrong_kind") return "Bu bir Dravik şablon dosyası değil (tür: '" + text_field(f, "found") + "')";
  if (c == "future_format_version") {
    return "Paket daha yeni bir sürümle oluşturulmuş (v" + text_field(f, "found") + " > v" + text_field(f, "current") +
           "); yine de içe aktarma denenecek";
  }
  if (c == "structure_invalid") return "Paket yapısı geçersiz: " + text_field(f, "message");
  if (c == "slot_page_out_of_range") {
    return "'" + text_field(f, "slot_id") + "' alanı pakette tanımlı olmayan " + text_field(f, "page") +
           ". sayfayı gösteriyor";
  }
  if (c == "slot_out_of_bounds") return "'" + text_field(f, "slot_id") + "' alanı sayfa sınırlarının dışına taşıyor";
  if (c == "invalid_color") {
    return "'" + text_field(f, "slot_id") + "' alanının rengi geçersiz: '" + text_field(f, "color") + "'";
  }
  if (c == "duplicate_role_name") {
    return "'" + text_field(f, "role_name") + "' rol adı şablonda birden fazla alanda kullanılıyor";
  }
  if (c == "cert_value_stripped") {
    return text_field(f, "count") + " satırda çözülmüş sertifika değeri vardı; temizlendi (şablonlar sertifika taşımaz)";
  }
  if (c == "email_line_stripped") {
    return text_field(f, "count") + " e-posta satırı kaldırıldı (görünür damgada e-posta yer almaz)";
  }
  if (c == "checksum_missing") return "Pakette bütünlük özeti yok; içerik doğrulanamadı";
  if (c == "checksum_mismatch") return "Paket içeriği dışa aktarıldıktan sonra değişmiş (bütünlük özeti uyuşmuyor)";
  if (c == "asset_hash_mismatch") return "'" + text_field(f, "key") + "' görseli içerik özetiyle uyuşmuyor; atlandı";
  if (c == "asset_invalid_base64") return "'" + text_field(f, "key") + "' görseli çözümlenemedi; atlandı";
  if (c == "persons_included") return "Şablonla birlikte gelen kişiler: " + text_field(f, "names");
  if (c == "persons_unreferenced") {
    return "Paketteki " + text_field(f, "count") + " kişi şablonun hiçbir alanında geçmiyor; içe aktarılmaz";
  }
  if (c == "persons_over_limit") {
    return "Şablonun andığı kişilerden " + text_field(f, "count") + " tanesi içe aktarılmaz (en çok " +
           text_field(f, "limit") + " kişi)";
  }
  if (c == "asset_image_too_large") {
    return "'" + text_field(f, "key") + "' görseli damga için çok büyük (kenarları en fazla 4096 piksel); atlandı";
  }
  return c;
}

// These are the codes after which template_bundle_validate returns early, so a list that blocks
// has not been through the remaining checks.
bool finding_blocks(const ImportFinding& f) { return f.code == "wrong_kind" || f.code == "structure_invalid"; }

// Fields are put beside "code" in the same object, not in a nested one, so a field must not itself
// be named "code". No findings give an empty array, not null.
json::Value serialize_template_findings(const std::vector<ImportFinding>& findings) {
  json::Value a = json::Value::array();
  for (const auto& f : findings) {
    json::Value o = json::Value::object();
    o["code"] = f.code;
    for (const auto& [k, v] : f.fields) o[k] = v;
    a.push_back(std::move(o));
  }
  return a;
}

// Builds findings for a single image; the asset texts in import_finding_message read the "key"
// field set here.
ImportFinding asset_finding(const char* code, const std::string& key) { return finding(code, {{"key", key}}); }

}  // namespace dravik_qes_core::templates
