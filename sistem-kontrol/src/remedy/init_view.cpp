/*
 * Assembles the JSON the system-check page starts from. system_check_init_view adds one row per
 * check step, then the fixed texts, and last the PIN help. The product's web domain is worked into
 * two of the notes, capitalised in one and lowercased in the other.
 */
#include "remedy/init_view.h"

#include "engine/step_id.h"
#include "remedy/pin_recovery.h"
#include "remedy/remedy_table.h"
#include "remedy/row_json.h"

namespace dravik_sistem_kontrol::remedy {

using dravik_qes_core::json::Value;

// Changes the first byte alone and copies the rest: "imza.example" becomes "İmza.example" and
// "web.example" becomes "Web.example". A digit, a capital or a non-ASCII byte in front stays as it
// is, and an empty domain gives an empty text.
std::string capitalised_domain(std::string_view domain) {
  if (domain.empty()) return {};
  const char first = domain.front();
  std::string out;
  // Must come before the range test, which also covers "i" and would give the dotless "I".
  if (first == 'i') {
    out = "\xC4\xB0";  // U+0130, the Turkish capital of "i"
  } else if (first >= 'a' && first <= 'z') {
    out.push_back(static_cast<char>(first - 'a' + 'A'));
  } else {
    out.push_back(first);
  }
  out.append(domain.substr(1));
  return out;
}

namespace {

// Works on A to Z without consulting the locale, so "I" becomes "i" even under Turkish settings
// and the bytes of UTF-8 letters stay intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Value system_check_init_view(bool first_run, const ProductPlaces& places) {
  Value v = Value::object();
  Value rows = Value::array();
  // The rows follow the order of all_check_items.
  for (engine::CheckItemId id : engine::all_check_items()) {
    Value row = Value::object();
    serialize_check_id_field(row, id);
    row["label"] = step_label(id, places);
    rows.push_back(std::move(row));
  }
  v["rows"] = std::move(rows);
  v["firstRun"] = first_run;
  v["title"] = kWindowTitle;
  v["screenNote"] =
      "Sistem Kontrolü yalnız bilgisayarınızın, kartınızın ve ağ bağlantınızın imzaya hazır görünüp görünmediğini "
      "gösterir; tüm satırlar olumlu olsa da imzanın oluşturulacağını veya sertifikanızın ve imzanızın geçerli "
      "olduğunu göstermez.";
  // The suffix after the domain is fixed text here and in the network notice. Turkish vowel
  // harmony makes it depend on the domain's last vowel, so a domain that takes "'e" needs both
  // sentences changed.
  v["supportReportNote"] =
      "Sistem Kontrolü bilgisayarınızda çalışır; sonuçları siz paylaşmadıkça " + capitalised_domain(places.web) +
      "'a gönderilmez. Destek raporunda adınız, T.C. kimlik numaranız ve sertifika seri numaranız yer almaz; "
      "sertifika sağlayıcınızın adı ve sertifikanın bitiş tarihi yer alır.";
  v["busyMessage"] = kBusyText;
  v["networkNotice"] =
      "Bu kontrol sırasında " + ascii_lower(places.web) +
      "'a, seçtiğiniz zaman damgası sunucusuna ve sertifika sağlayıcıların iptal sunucularına bağlantı denemesi "
      "yapılır. Kartınız okunabildiyse yalnız sertifikanızda yazılı ve uygulamanın bildiği sunucular, okunamadıysa "
      "Türkiye'deki sağlayıcıların bilinen sunucuları denenir. Bu sunucular IP adresinizi görür; sertifikanız, "
      "kimlik bilginiz ve belgeleriniz gönderilmez.";
  // Writes into the same object as the fields above instead of returning a value of its own.
  serialize_pin_recovery(v, pin_recovery_help());
  return v;
}

}  // namespace dravik_sistem_kontrol::remedy
