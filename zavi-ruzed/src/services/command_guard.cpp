/*
 * Stands between page calls and the command handlers: a call reaches the dispatcher only when its
 * window's list contains the command name, and is otherwise logged and rejected here.
 * command_guard picks the list through allow_list_for, which knows two window labels and gives an
 * empty list for the rest, so an unknown window is refused by default. The lists are sorted arrays
 * fixed at build time, which lets the lookup be a binary search and needs no lock or set-up call.
 */
#include "services/command_guard.h"

#include <algorithm>

#include "logging/log.h"
#include "text/escape_log.h"

namespace dravik_zozo_derez {
namespace {

constexpr std::string_view kLogTarget = "dravik_zozo_derez::command_guard";

// create_support_bundle stands both here and in kSystemCheckList, so the 102 + 11 entries name 112
// different commands, the row count asserted in command_table.cpp. In byte order '_' comes before
// the lowercase letters, so org_invite_revoke precedes org_invites.
constexpr std::string_view kMainList[] = {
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
    "startup_files",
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

constexpr std::string_view kSystemCheckList[] = {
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

// The comparison is strict, so a repeated name fails as well as a misplaced one; a list of zero or
// one entry passes.
constexpr bool ascending(std::span<const std::string_view> list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (!(list[i - 1] < list[i])) return false;
  }
  return true;
}
// An unsorted list could make binary_search miss a name that is present, so the build stops
// instead. The count has to change with each name added or removed.
static_assert(std::size(kMainList) == 102 && ascending(kMainList));
static_assert(std::size(kSystemCheckList) == 11 && ascending(kSystemCheckList));

}  // namespace

std::span<const std::string_view> main_allow_list() { return kMainList; }
std::span<const std::string_view> system_check_allow_list() { return kSystemCheckList; }

std::span<const std::string_view> allow_list_for(std::string_view window_label) {
  if (window_label == "main") return kMainList;
  if (window_label == "system-check") return kSystemCheckList;
  return {};
}

bool command_guard(ipc::Call call, const std::function<bool(ipc::Call)>& dispatch) {
  const std::string& window = call.webview.window_label;
  const std::string& webview = call.webview.webview_label;
  bool allowed = false;
  // When the two labels differ, no list is consulted and the call stays refused, whatever its
  // command is.
  if (window == webview) {
    auto list = allow_list_for(window);
    allowed = std::binary_search(list.begin(), list.end(), std::string_view(call.command));
  }
  // window and webview refer into call, so they must not be read once it has been moved. The
  // refusal path below may still use them and the responder, because it runs only when no move
  // took place.
  if (allowed) return dispatch(std::move(call));
  // Names and labels come from the page side: escaped and cut before they reach the log.
  using dravik_qes_core::text::escape_log_text;
  dravik_qes_core::logging::warn(kLogTarget, "refused command {} from window {}/{}", escape_log_text(call.command, 64),
                                 escape_log_text(window, 64), escape_log_text(webview, 64));
  call.responder.reject(ipc::Value(std::string(kWrongWindowText)));
  return true;
}

// Compares labels only and consults no allow-list, so it can demand one exact window even for a
// command that both lists contain.
std::expected<void, std::string> require_window(std::string_view actual, std::string_view required) {
  if (actual == required) return {};
  return std::unexpected(std::string(kWrongWindowText));
}

}  // namespace dravik_zozo_derez
