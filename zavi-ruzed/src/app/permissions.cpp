#include "app/permissions.h"

#include <algorithm>

namespace dravik_zozo_derez::app {
namespace {

// Grant of the main window: its program commands, in byte order.
constexpr std::string_view kMainCommands[] = {
    "app_ready",
    "app_version",
    "auth_change_register_phone",
    "auth_complete_setup",
    "auth_login",
    "auth_logout",
    "auth_register",
    "auth_resend_otp",
    "auth_verify_mfa",
    "auth_verify_setup_otp",
    "bulk_cancel",
    "bulk_list_close",
    "bulk_list_open",
    "bulk_list_reactivate",
    "bulk_list_touch",
    "bulk_pick_paths",
    "bulk_pin_status",
    "bulk_preview",
    "bulk_reveal",
    "bulk_scan",
    "bulk_scan_cancel",
    "bulk_sign",
    "check_for_update",
    "create_support_bundle",
    "exit_app",
    "eyp_save_entry",
    "eyp_ust_yazi",
    "force_show",
    "forget_account",
    "install_update",
    "list_certificates",
    "list_certificates_all",
    "log_client_error",
    "mobil_zozo_secenekleri",
    "mobil_zozo_vazgec",
    "open_external",
    "open_log_dir",
    "open_pdf",
    "open_system_check_window",
    "org_invite_create",
    "org_invite_revoke",
    "org_invites",
    "org_list",
    "org_members",
    "person_delete",
    "person_list",
    "person_save",
    "preview_appearance",
    "profile_recent_activity",
    "restart_app",
    "restore_session",
    "saved_accounts",
    "security_device_forget",
    "security_device_status",
    "security_prefs_get",
    "security_prefs_set",
    "security_step_up_init",
    "security_step_up_verify",
    "session_status",
    "show_certificate",
    "sign_pdf",
    "sign_pdf_mobil",
    "store_signature_logo",
    "system_check_quick",
    "telemetry_acknowledge_notice",
    "telemetry_consent_status",
    "telemetry_notice_pending",
    "telemetry_set_consent",
    "template_delete",
    "template_doc_link_forget",
    "template_doc_link_get",
    "template_doc_link_set",
    "template_export_to_path",
    "template_get",
    "template_import_bundle",
    "template_import_inspect",
    "template_list",
    "template_role_reason",
    "template_save",
    "token_status",
    "token_watch_key",
    "trust_root_add",
    "trust_root_approve",
    "trust_root_preview_file",
    "trust_root_preview_url",
    "trust_root_remove",
    "trust_roots_list",
    "tsa_clear_custom_credential",
    "tsa_presets",
    "tsa_set_custom_credential",
    "tsa_test_connection",
    "verify_cancel",
    "verify_document",
    "verify_document_online",
    "verify_file_sha256",
    "verify_folder",
    "verify_folder_online",
    "verify_online_acknowledge",
    "verify_online_cancel",
    "verify_online_setting_get",
    "verify_online_setting_set",
};

// Grant of the system-check window.
constexpr std::string_view kSystemCheckCommands[] = {
    "create_support_bundle",
    "open_help_url",
    "pick_pkcs11_module",
    "set_manual_module_path",
    "support_bundle_note",
    "system_check_close",
    "system_check_eshs_options",
    "system_check_init",
    "system_check_report_text",
    "system_check_rerun",
    "system_check_run",
};

// Both pages only subscribe to events and drop subscriptions; no page gets
// developer tools, images from paths, folder resolution or window changes.
constexpr std::string_view kPageShellOps[] = {kOpEventListen, kOpEventUnlisten};

static_assert(std::size(kMainCommands) == 101);
static_assert(std::size(kSystemCheckCommands) == 11);

bool contains(std::span<const std::string_view> list, std::string_view name) {
  return std::binary_search(list.begin(), list.end(), name);
}

}  // namespace

std::span<const std::string_view> granted_commands(std::string_view window_label) {
  if (window_label == "main") return kMainCommands;
  if (window_label == "system-check") return kSystemCheckCommands;
  return {};
}

std::span<const std::string_view> granted_shell_operations(std::string_view window_label) {
  if (window_label == "main" || window_label == "system-check") return kPageShellOps;
  return {};
}

bool acl_allows(std::string_view command, std::string_view window_label, bool own_origin) {
  if (!own_origin) return false;
  if (command.starts_with("plugin:")) {
    auto ops = granted_shell_operations(window_label);
    return std::find(ops.begin(), ops.end(), command) != ops.end();
  }
  return contains(granted_commands(window_label), command);
}


}  // namespace dravik_zozo_derez::app
