// The reading half of the mobile-signature calls: each answer record checked as it is read, the fields it
// carries (session ids, bounded base64), the operators and the consent notice. The calls that send the
// requests are in endpoints.cpp; the fuzz target reads these without a client.
#include "mobil/client/endpoints.h"

#include <algorithm>
#include <utility>

#include "app_dirs/digest.h"
#include "pades/cert_info.h"
#include "services/build_settings.h"
#include "text/white_space.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::mobil {
namespace {

using dravik_qes_core::json::Value;

// The web host goes between head and tail, which bring the spaces around it. The joined text is
// hashed byte by byte, so even a changed space alters notice_hash_hex, and read_options_answer
// then reports the notice as not current until the server names the new hash.
constexpr std::string_view kNoticeHead =
    "Mobil Zozo ile imzalarken hesabınızdaki doğrulanmış telefon numarası, telefonunuzda görünecek işlem açıklaması "
    "ve imzalanacak belgenin geri döndürülemez özeti ";
constexpr std::string_view kNoticeTail =
    " sunucusu üzerinden seçtiğiniz GSM operatörüne iletilir; operatörden imzanız ve sertifikanız (ad-soyad ve T.C. "
    "kimlik numarası içerebilir) döner. Zozo için belgenin kendisi sunucuya ya da operatöre gönderilmez. "
    "Telefonunuzda onay verdikten sonra sertifikanız kontrol edilir; sertifika geçersizse, iptal durumu "
    "doğrulanamazsa ya da hesabınızdaki ad sertifikanızdaki adla aynı değilse belge oluşturulmaz ve verdiğiniz onay "
    "bu belgeye uygulanmaz. Mobil imza aboneliğinin koşullarını ve varsa ücretini operatörünüz belirler. Aydınlatma "
    "metnini okudum.";

// How a listed key of a wire record may look.
enum class Kind { String, StringOrNull, Bool, Object, Array, ArrayOrNull };

bool kind_matches(const Value& v, Kind k) {
  switch (k) {
    case Kind::String: return v.is_string();
    case Kind::StringOrNull: return v.is_string() || v.is_null();
    case Kind::Bool: return v.is_boolean();
    case Kind::Object: return v.is_object();
    case Kind::Array: return v.is_array();
    case Kind::ArrayOrNull: return v.is_array() || v.is_null();
  }
  return false;
}

// `required` decides only about absence. A key that is present must fit its kind even when
// optional, so a null passes just for the OrNull kinds: maskedPhone may be null, phoneVerified may
// not.
struct Key {
  const char* name;
  Kind kind;
  bool required;
};

// The listed keys of one record: each present one of its kind, the required ones present; other keys are
// skipped. (The strict reader has already refused a key given twice.)
bool record_ok(const Value& v, std::initializer_list<Key> keys) {
  if (!v.is_object()) return false;
  for (const Key& k : keys) {
    auto it = v.find(k.name);
    if (it == v.end()) {
      if (k.required) return false;
      continue;
    }
    if (!kind_matches(*it, k.kind)) return false;
  }
  return true;
}

// Drops the reader's own error; the callers answer none with the malformed error.
std::optional<Value> parse_record(std::string_view body) {
  auto parsed = dravik_qes_core::json::parse_strict(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Folds a missing key, a null and an empty text into one case. The key's kind must have been
// checked by record_ok before, since whatever is not null is read as a string here.
std::string text_or_empty(const Value& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return {};
  return it->get<std::string>();
}

// Capital A to F are refused, so ids have one spelling and can be compared as plain text.
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '=';
}

// The length check comes first and keeps b[i] in range. Only A to Z are folded, which is enough
// for hex digits.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

}  // namespace

// Every value but Turkcell gives TURKTELEKOM, so a further operator needs its own case here and in
// operator_from_code.
std::string_view operator_code(MobilOperator op) { return op == MobilOperator::Turkcell ? "TURKCELL" : "TURKTELEKOM"; }

// The match is exact, including case. An unknown code gives none, which read_options_answer skips
// instead of failing.
std::optional<MobilOperator> operator_from_code(std::string_view code) {
  if (code == "TURKCELL") return MobilOperator::Turkcell;
  if (code == "TURKTELEKOM") return MobilOperator::TurkTelekom;
  return std::nullopt;
}

std::string mobil_notice_text_for(std::string_view web_host) {
  std::string text;
  text.reserve(kNoticeHead.size() + web_host.size() + kNoticeTail.size());
  text.append(kNoticeHead).append(web_host).append(kNoticeTail);
  return text;
}

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
const std::string& mobil_notice_text() {
  static const std::string text = mobil_notice_text_for(app::kMakerWebDomain);
  return text;
}

// Taken from the same text that mobil_notice_text returns, so the hash can't drift from the
// wording.
const std::string& notice_hash_hex() {
  static const std::string hash = dravik_qes_core::app_dirs::sha256_hex(std::string_view(mobil_notice_text()));
  return hash;
}

// Accepts only a text that is really masked: digits, stars, spaces and plus signs, with at most 7
// digits and at least 3 stars. "+90 5** *** ** 12" has 5 digits and 7 stars and passes; "0532 123
// 45 67" has 11 digits and no star and is refused, so a full number is not passed on.
std::optional<std::string> masked_phone_of(std::string_view text) {
  std::string_view t = dravik_qes_core::text::trim_white_space(text);
  // The limit of 24 counts characters after trimming, not bytes.
  if (t.empty() || dravik_qes_core::util::utf8_length(t) > 24) return std::nullopt;
  std::size_t digits = 0;
  std::size_t stars = 0;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '*') {
      ++stars;
    } else if (c != ' ' && c != '+') {
      return std::nullopt;
    }
  }
  if (digits > 7 || stars < 3) return std::nullopt;
  return std::string(t);
}

std::expected<MobilOptionsInfo, MobilZozoError> read_options_answer(std::string_view body) {
  auto v = parse_record(body);
  if (!v || !record_ok(*v, {{"operators", Kind::Array, true},
                            {"phoneVerified", Kind::Bool, false},
                            {"maskedPhone", Kind::StringOrNull, false},
                            {"notice", Kind::Object, true}})) {
    return std::unexpected(mobile_malformed_error());
  }
  const Value& ops = (*v)["operators"];
  // All entries are checked before one is used, also those of unknown operators and those past the
  // sixteenth, so a single malformed entry fails the whole answer.
  for (const Value& op : ops) {
    if (!record_ok(op, {{"value", Kind::String, true}})) return std::unexpected(mobile_malformed_error());
  }
  const Value& notice = (*v)["notice"];
  if (!record_ok(notice, {{"version", Kind::String, true}, {"hash", Kind::String, true}})) {
    return std::unexpected(mobile_malformed_error());
  }
  MobilOptionsInfo info;
  std::size_t taken = 0;
  for (const Value& op : ops) {
    // Counts entries looked at, not operators taken: unknown and repeated ones use up the 16 as
    // well.
    if (taken++ == 16) break;
    auto known = operator_from_code(op["value"].get<std::string>());
    if (!known) continue;
    // A repeated operator is kept once, at its first place, so the server's order is preserved.
    if (std::find(info.operators.begin(), info.operators.end(), *known) == info.operators.end()) {
      info.operators.push_back(*known);
    }
  }
  // A phone text that masked_phone_of refuses leaves the field without a value; the answer as a
  // whole still stands.
  if (auto it = v->find("maskedPhone"); it != v->end() && it->is_string()) {
    info.masked_phone = masked_phone_of(it->get<std::string>());
  }
  if (auto it = v->find("phoneVerified"); it != v->end()) info.phone_verified = it->get<bool>();
  // Both have to agree: a matching version with another hash means that the server holds a
  // different wording. The hash may come in capitals.
  info.notice_current = notice["version"].get<std::string>() == MOBIL_NOTICE_VERSION &&
                        equal_ignoring_ascii_case(notice["hash"].get<std::string>(), notice_hash_hex());
  return info;
}

std::expected<MobilPrepared, MobilZozoError> read_prepare_answer(std::string_view body) {
  auto v = parse_record(body);
  if (!v || !record_ok(*v, {{"prepareToken", Kind::String, true},
                            {"signerRef", Kind::Object, true},
                            {"signatureAlg", Kind::String, true}})) {
    return std::unexpected(mobile_malformed_error());
  }
  const Value& ref = (*v)["signerRef"];
  if (!record_ok(ref, {{"certHashB64", Kind::String, true},
                       {"issuerDnDerB64", Kind::String, true},
                       {"serialDecimal", Kind::String, true}})) {
    return std::unexpected(mobile_malformed_error());
  }
  // Checked before the field contents, so another algorithm is reported as ALG_UNSUPPORTED even
  // when the token or a signerRef value is bad as well.
  if ((*v)["signatureAlg"].get<std::string>() != "rsa-sha256") {
    return std::unexpected(mobile_error_message("ALG_UNSUPPORTED"));
  }
  MobilPrepared out;
  out.prepare_token = (*v)["prepareToken"].get<std::string>();
  const std::string& token = out.prepare_token;
  // The token must have 16 to 256 characters, all from token_char.
  if (token.size() < 16 || token.size() > 256 || !std::all_of(token.begin(), token.end(), token_char)) {
    return std::unexpected(mobile_malformed_error());
  }
  auto hash = decode_b64_bounded(ref["certHashB64"].get<std::string>(), 32);
  // The bounded decode sets only an upper limit, so a shorter hash would pass it and leave part of
  // cert_hash unfilled without this size check.
  if (!hash || hash->size() != 32) return std::unexpected(mobile_malformed_error());
  std::copy(hash->begin(), hash->end(), out.cert_hash.begin());
  auto issuer = decode_b64_bounded(ref["issuerDnDerB64"].get<std::string>(), 4096);
  if (!issuer) return std::unexpected(issuer.error());
  out.issuer_dn_der = std::move(*issuer);
  // The serial arrives as decimal text and is kept as bytes; a text that doesn't parse fails the
  // answer.
  auto serial = dravik_qes_core::pades::parse_decimal_serial(ref["serialDecimal"].get<std::string>());
  if (!serial) return std::unexpected(mobile_malformed_error());
  out.serial.assign(serial->begin(), serial->end());
  return out;
}

std::expected<MobilSignStarted, MobilZozoError> read_sign_answer(std::string_view body) {
  auto v = parse_record(body);
  if (!v || !record_ok(*v, {{"sessionId", Kind::String, true}, {"shortId", Kind::String, true}})) {
    return std::unexpected(mobile_malformed_error());
  }
  MobilSignStarted out{(*v)["sessionId"].get<std::string>(), (*v)["shortId"].get<std::string>()};
  // The short id must be the first 8 characters of the session id: 0a1b2c3d belongs to an id that
  // starts with 0a1b2c3d-. session_id_valid runs first and guarantees 36 characters, so the
  // comparison stays in range.
  if (!session_id_valid(out.session_id) || out.short_id.size() != 8 ||
      !std::all_of(out.short_id.begin(), out.short_id.end(), lower_hex) ||
      out.session_id.compare(0, 8, out.short_id) != 0) {
    return std::unexpected(mobile_malformed_error());
  }
  return out;
}

// Works in two steps: the kinds of the listed keys are checked whatever the state, then the state
// decides which fields are read. Signature and certificates are decoded only for "signed"; a
// pending or expired answer may carry them unread.
std::expected<MobilSessionState, MobilZozoError> read_session_answer(std::string_view body) {
  auto v = parse_record(body);
  if (!v || !record_ok(*v, {{"state", Kind::String, true},
                            {"code", Kind::StringOrNull, false},
                            {"signatureB64", Kind::StringOrNull, false},
                            {"certDerB64", Kind::StringOrNull, false},
                            {"chainDerB64", Kind::ArrayOrNull, false}})) {
    return std::unexpected(mobile_malformed_error());
  }
  std::vector<std::string> chain_texts;
  if (auto it = v->find("chainDerB64"); it != v->end() && it->is_array()) {
    for (const Value& e : *it) {
      // Done before the state is looked at, so a wrong entry fails even a pending answer, and the
      // later reading of the entries can rely on strings.
      if (!e.is_string()) return std::unexpected(mobile_malformed_error());
    }
  }
  const std::string state = (*v)["state"].get<std::string>();
  if (state == "pending") return MobilSessionState{MobilSessionState::Pending{}};
  if (state == "expired") return MobilSessionState{MobilSessionState::Expired{}};
  // A missing or null code reaches the error lookup as an empty text.
  if (state == "failed") return MobilSessionState{MobilSessionState::Failed{mobile_error_message(text_or_empty(*v, "code"))}};
  // A state outside the four known ones is an error, not a reason to go on waiting.
  if (state != "signed") return std::unexpected(mobile_malformed_error());
  MobilSigned signed_state;
  // A missing or null signature becomes an empty text, which decode_b64_bounded refuses. A signed
  // answer without a signature, or below without a certificate, is therefore malformed.
  auto signature = decode_b64_bounded(text_or_empty(*v, "signatureB64"), 1024);
  if (!signature) return std::unexpected(signature.error());
  auto cert = decode_b64_bounded(text_or_empty(*v, "certDerB64"), 16384);
  if (!cert) return std::unexpected(cert.error());
  if (auto it = v->find("chainDerB64"); it != v->end() && it->is_array()) {
    // The limit of 4 chain certificates applies before any of them is copied or decoded.
    if (it->size() > 4) return std::unexpected(mobile_malformed_error());
    for (const Value& e : *it) chain_texts.push_back(e.get<std::string>());
  }
  // A missing or null chain gives an empty list here and is accepted, unlike a missing
  // certificate.
  auto chain = decode_b64_list(chain_texts);
  if (!chain) return std::unexpected(chain.error());
  signed_state.signature = std::move(*signature);
  signed_state.certificate = std::move(*cert);
  signed_state.chain = std::move(*chain);
  return MobilSessionState{std::move(signed_state)};
}

// Checks the form 8-4-4-4-12 in lower-case hex, with dashes at 8, 13, 18 and 23. The other
// positions are free hex digits; no version digit is looked at.
bool session_id_valid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !lower_hex(id[i])) return false;
  }
  return true;
}

// Succeeds only with 1 to `max` bytes; empty results count as malformed, so the callers need no
// check of their own for a missing value.
std::expected<std::vector<std::uint8_t>, MobilZozoError> decode_b64_bounded(std::string_view text, std::size_t max) {
  // A cheap cap before decoding, so an oversized text costs no decoding work. Base64 needs about
  // 4/3 of the byte count: 32 bytes take 44 characters, well under the 64 allowed here. The exact
  // limit is checked on the decoded size.
  if (text.size() > 2 * max) return std::unexpected(mobile_malformed_error());
  auto decoded = dravik_qes_core::util::base64_decode(text);
  if (!decoded || decoded->empty() || decoded->size() > max) return std::unexpected(mobile_malformed_error());
  return std::move(*decoded);
}

// All or nothing: the first entry that fails ends the reading with its error, and the entries
// decoded so far are discarded. Order is kept. The number of entries is not limited here;
// read_session_answer does that before the call.
std::expected<std::vector<std::vector<std::uint8_t>>, MobilZozoError> decode_b64_list(
    const std::vector<std::string>& texts) {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(texts.size());
  for (const auto& t : texts) {
    auto one = decode_b64_bounded(t, 16384);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace dravik_zozo_derez::mobil
