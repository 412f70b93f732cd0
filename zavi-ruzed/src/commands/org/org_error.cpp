/*
 * Builds the errors that the organisation commands answer with. A refusal by the server gets its
 * text from the error code and the HTTP status together, while the three fixed errors cover a lost
 * session, a failed connection and an unreadable answer. All of them reach the page through the
 * same JSON form.
 */
#include "commands/org/org_error.h"

namespace dravik_zozo_derez::commands::org {

// The order of the tests decides the text. A 403 with the already-a-member code gets the member
// text, because that test precedes the one for 403, but a 404 with the same code gets the
// not-found text.
OrgApiError org_error_message(std::uint16_t status, const std::optional<std::string>& code,
                              std::string_view webapp_host) {
  auto is = [&](std::string_view c) { return code && *code == c; };
  std::string text;
  if (is("INVITE_NO_CONTACT")) {
    text = "E-posta veya telefon girilmelidir.";
  } else if (is("INVITE_ACK_REQUIRED")) {
    text = "Davet için aydınlatma onayı gereklidir.";
  } else if (is("INSUFFICIENT_ROLE_TO_INVITE")) {
    text = "Bu role davet göndermek için organizasyon sahibi olmalısınız.";
  } else if (status == 404) {
    text = "Organizasyon bulunamadı veya erişiminiz yok.";
  } else if (is("User is already a member of this organization")) {
    text = "Bu kişi zaten organizasyon üyesi.";
  } else if (status == 403) {
    text = "Bu işlem için organizasyon yöneticisi olmalısınız.";
  } else if (status == 423) {
    text = "Hesap kurulumunuz tamamlanmadığı için organizasyon bilgileri görüntülenemiyor. Kurulumu " +
           std::string(webapp_host) + " üzerinden tamamlayın.";
  } else {
    text = "İşlem tamamlanamadı. Lütfen tekrar deneyin.";
  }
  // The server's code is kept even when no test knew it, so a 500 with an unknown code gives the
  // general text together with that code.
  return OrgApiError{code, std::move(text)};
}

OrgApiError org_session_expired_error() {
  return OrgApiError{"SESSION_EXPIRED", "Oturum süresi doldu. Lütfen tekrar giriş yapın."};
}

OrgApiError org_unreachable_error() {
  return OrgApiError{std::nullopt, "Sunucuya ulaşılamadı. Bağlantınızı kontrol edin."};
}

OrgApiError org_malformed_error() { return OrgApiError{"MALFORMED", "Sunucu yanıtı çözümlenemedi."}; }

dravik_qes_core::json::Value org_error_json(const OrgApiError& error) {
  dravik_qes_core::json::Value out = dravik_qes_core::json::Value::object();
  out["code"] = error.code ? dravik_qes_core::json::Value(*error.code) : dravik_qes_core::json::Value(nullptr);
  out["message_tr"] = error.message_tr;
  return out;
}

}  // namespace dravik_zozo_derez::commands::org
