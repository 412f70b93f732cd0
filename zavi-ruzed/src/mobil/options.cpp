/*
 * Answers whether mobile signature can be offered, as one JSON object. The command passes a row of
 * gates and asks the server only when all of them hold; a gate that fails builds the same object
 * from an empty info, so the caller finds the same keys in every answer.
 */
#include "mobil/options.h"

#include "auth/session_manager.h"
#include "logging/log.h"
#include "mobil/client/endpoints.h"

namespace dravik_zozo_derez::mobil {
namespace {

using dravik_qes_core::json::Value;

// Every value other than Turkcell takes the second label, so a new operator needs its own branch
// here.
std::string_view operator_label(MobilOperator op) { return op == MobilOperator::Turkcell ? "Turkcell" : "Türk Telekom"; }

}  // namespace

Value mobil_options_json(const std::optional<MobilOptionsInfo>& info) {
  Value v = Value::object();
  // An empty operator list counts as unavailable. Each later read of info is guarded by this flag,
  // which keeps an empty optional from being dereferenced.
  const bool available = info && !info->operators.empty();
  v["available"] = available;
  Value ops = Value::array();
  if (available) {
    for (MobilOperator op : info->operators) {
      Value o = Value::object();
      o["value"] = std::string(operator_code(op));
      o["label"] = std::string(operator_label(op));
      ops.push_back(o);
    }
  }
  v["operators"] = ops;
  v["phone_verified"] = available && info->phone_verified;
  // The key stays in the object with null when there is no number to show.
  v["masked_phone"] = available && info->masked_phone ? Value(*info->masked_phone) : Value(nullptr);
  v["notice_current"] = available && info->notice_current;
  v["notice_text"] = mobil_notice_text();
  v["notice_outdated_text"] = "Mobil Zozo bilgilendirme metni güncellendi. Devam etmek için uygulamayı güncelleyin.";
  v["phone_not_verified_text"] =
      "Mobil Zozo için hesabınızda doğrulanmış bir cep telefonu numarası olmalıdır. Numaranızı hesap ayarlarınızdan "
      "doğrulayabilirsiniz.";
  return v;
}

asio::awaitable<Value> mobil_zozo_secenekleri(bool enabled, auth::SessionManager* session, MobilApiFactory make_api) {
  if (!enabled || !session) co_return mobil_options_json(std::nullopt);
  auth::AuthStatus view = co_await session->session_snapshot();
  auto api = make_api();
  if (!api) co_return mobil_options_json(std::nullopt);
  if (!view.logged_in) co_return mobil_options_json(std::nullopt);
  MobilResult<MobilOptionsInfo> info = co_await (*api)->options();
  if (!info) {
    dravik_qes_core::logging::info(kCommandLogTarget, "mobil imza seçenekleri alınamadı: kod={}", info.error().code);
    co_return mobil_options_json(std::nullopt);
  }
  co_return mobil_options_json(*info);
}

}  // namespace dravik_zozo_derez::mobil
