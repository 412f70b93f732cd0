// mobil_zozo_secenekleri: whether the main page may offer mobile signature, with the operators, the phone and
// notice state and the three fixed texts; every trouble is the unavailable answer.
#pragma once

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>

#include "json/strict.h"
#include "mobil/client/api.h"

namespace dravik_zozo_derez::auth {
class SessionManager;
}

namespace dravik_zozo_derez::mobil {

inline constexpr const char* kCommandLogTarget = "dravik_zozo_derez::commands::mobil_sign";

// Builds the API client when the command needs it.
using MobilApiFactory = std::function<std::expected<std::shared_ptr<MobilZozoApi>, MobilZozoError>()>;

// The answer object, keys in order: available, operators, phone_verified, masked_phone, notice_current,
// notice_text, notice_outdated_text, phone_not_verified_text.
dravik_qes_core::json::Value mobil_options_json(const std::optional<MobilOptionsInfo>& info);

// The rules in order: the switch, the snapshot, the client, signed in, the options call (a failure logs
// "mobil imza seçenekleri alınamadı: kod=…" at info), at least one operator.
asio::awaitable<dravik_qes_core::json::Value> mobil_zozo_secenekleri(bool enabled, auth::SessionManager* session,
                                                                    MobilApiFactory make_api);

}  // namespace dravik_zozo_derez::mobil
