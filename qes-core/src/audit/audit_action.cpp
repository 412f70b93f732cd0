// The fixed vocabulary of audit actions and their words.
#include <array>

#include "audit/audit_log.h"

namespace dravik_qes_core::audit {
namespace {

// Index = the action's code. Words without a writer stay: older files hold them.
constexpr std::array<std::string_view, 22> kWords = {
    "helper_started",
    "helper_stopped",
    "list_certs",
    "sign",
    "sign_pdf",
    "pin_prompt_shown",
    "pin_prompt_cancelled",
    "login_failed",
    "pin_locked_refused",
    "token_not_found",
    "autostart_enabled",
    "autostart_disabled",
    "update_available",
    "update_installed",
    "update_failed",
    "manual_pkcs11_module_approved",
    "manual_pkcs11_module_autoloaded",
    "origin_action_denied",
    "child_module_rejected",
    "audit_role_key_regenerated",
    "trust_root_added",
    "trust_root_removed",
};

static_assert(static_cast<std::size_t>(AuditAction::TrustRootRemoved) + 1 == kWords.size());

}  // namespace

std::string_view audit_action_word(AuditAction action) {
  auto i = static_cast<std::size_t>(action);
  return i < kWords.size() ? kWords[i] : std::string_view{};
}

std::optional<AuditAction> audit_action_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<AuditAction>(i);
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::audit
