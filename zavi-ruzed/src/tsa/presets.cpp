/*
 * Builds the fixed table of time-stamping authorities and turns such a table into JSON. Two row
 * helpers fill in the fields that go together, so a row states just its id, label, address and
 * note and, for the qualified ones, whether an account is needed. The JSON conversion takes its
 * rows as an argument instead of calling the table itself, so the two halves share no state.
 */
#include "tsa/presets.h"

namespace dravik_zozo_derez::tsa {
namespace {

// User-visible Turkish notes shared by several rows; an edit here changes each row that names the
// constant.
constexpr const char* kCommunity = "Topluluk işletimli ücretsiz TSA. Kimlik gerektirmez.";
constexpr const char* kOpen = "Genel amaçlı açık TSA. Kimlik gerektirmez.";
constexpr const char* kPublicQualified = "AB Güven Listesi'nde nitelikli kamu TSA'sı. Erişim koşulları değişebilir.";
constexpr const char* kQualified = "AB Güven Listesi'nde nitelikli TSA. Erişim koşulları değişebilir.";
// Goes into both the label and the note of the last row, but not into its URL, which is spelled
// out there.
constexpr const char* kAlfaSignWeb = "qtsa.eu";

// Category and qualified express the same fact twice; setting both here keeps them in agreement.
TsaPreset free_row(const char* id, const char* label, const char* url, const char* note) {
  return TsaPreset{id, label, url, "free", false, false, note};
}
// Label and note come in as std::string because the last row assembles them at run time; they are
// then moved into the preset.
TsaPreset qualified_row(const char* id, std::string label, const char* url, std::string note, bool auth) {
  return TsaPreset{id, std::move(label), url, "qualified", true, auth, std::move(note)};
}

}  // namespace

// Each URL is the RFC 3161 endpoint its authority publishes.
std::vector<TsaPreset> tsa_presets() {
  // 16 free rows, then 5 qualified ones; a new row also changes the count given in the header. The
  // last row alone needs a login.
  return {
      free_row("freetsa", "FreeTSA", "https://freetsa.org/tsr", kCommunity),
      free_row("digicert", "DigiCert", "http://timestamp.digicert.com", kOpen),
      free_row("sectigo", "Sectigo", "http://timestamp.sectigo.com", kOpen),
      free_row("globalsign", "GlobalSign", "http://timestamp.globalsign.com/tsa/r6advanced1", kOpen),
      free_row("certum", "Certum", "http://time.certum.pl", kOpen),
      free_row("entrust", "Entrust", "http://timestamp.entrust.net/TSS/RFC3161sha2TS", kOpen),
      free_row("microsoft", "Microsoft Azure", "http://timestamp.acs.microsoft.com", kOpen),
      free_row("quovadis", "QuoVadis", "http://ts.quovadisglobal.com/eu", kOpen),
      free_row("sslcom", "SSL.com", "http://ts.ssl.com", kOpen),
      free_row("swisssign", "SwissSign", "http://tsa.swisssign.net", kOpen),
      free_row("identrust", "IdenTrust", "http://timestamp.identrust.com", kOpen),
      free_row("aimoda", "ai.moda", "https://rfc3161.ai.moda", kCommunity),
      free_row("comodoca", "Comodo/Sectigo (comodoca)", "http://timestamp.comodoca.com", kOpen),
      free_row("wotrus", "WoTrus", "https://tsa.wotrus.com", kOpen),
      free_row("quovadis_ch", "QuoVadis (İsviçre)", "http://ts.quovadisglobal.com/ch", kOpen),
      free_row("apple", "Apple", "http://timestamp.apple.com/ts01", kOpen),
      qualified_row("accv", "ACCV (İspanya)", "http://tss.accv.es:8318/tsa", kPublicQualified, false),
      qualified_row("aped", "APED (Yunanistan)", "https://timestamp.aped.gov.gr/qtss", kPublicQualified, false),
      qualified_row("belgium", "Belçika Devleti", "http://tsa.belgium.be/connect", kPublicQualified, false),
      qualified_row("izenpe", "Izenpe (İspanya)", "http://tsa.izenpe.com", kQualified, false),
      qualified_row("qtsa_alfasign", std::string(kAlfaSignWeb) + " / AlfaSign (Romanya)", "https://qtsa.eu/tsa",
                    std::string("eIDAS nitelikli QTSP (AlfaTrust). Kendi ") + kAlfaSignWeb +
                        " hesabınızın kullanıcı adı ve parolasını girmeniz gerekir.",
                    true),
  };
}

dravik_qes_core::json::Value tsa_presets_json(const std::vector<TsaPreset>& presets) {
  // Starts as an explicit array, so an empty preset list gives [] and not null.
  dravik_qes_core::json::Value list = dravik_qes_core::json::Value::array();
  for (const auto& p : presets) {
    dravik_qes_core::json::Value row = dravik_qes_core::json::Value::object();
    // The member names are what a reader of the JSON looks up, so they must stay as they are even
    // if a struct field is renamed.
    row["id"] = p.id;
    row["label"] = p.label;
    row["url"] = p.url;
    row["category"] = p.category;
    row["qualified"] = p.qualified;
    row["auth_required"] = p.auth_required;
    row["note_tr"] = p.note_tr;
    list.push_back(std::move(row));
  }
  return list;
}

}  // namespace dravik_zozo_derez::tsa
