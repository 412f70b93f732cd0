/*
 * Describes the command set as constant data and finds a command's description by name. Small
 * arrays list the arguments and shared state of single commands; the rows of kCommands point to
 * them and add the windows and the sync or async mode. From the finished rows the compiler builds
 * an index by name length, which find_command uses to compare only a few candidates. Order,
 * uniqueness, row count and name lengths are checked during compilation, so a bad edit stops the
 * build. Nothing changes at run time, so lookups need no lock and no set-up call.
 */
#include "services/command_table.h"

#include <algorithm>
#include <array>

namespace dravik_zozo_derez {
namespace {

// C++ has no zero-length arrays, so a command without arguments gets this empty span instead of a
// kArgs_ array of its own. kNoState does the same for state, and app_version uses both.
constexpr std::span<const ArgSpec> kNoArgs{};
constexpr std::span<const StateSpec> kNoState{};

// Each entry pairs a name with a type name, both plain text, so the compiler does not notice when
// a class is renamed and the string here is not. The arrays sit at namespace scope because the
// table rows keep spans into them, which must stay valid for the whole run.
constexpr StateSpec kState_app_ready[] = {{"flag", "AppReadyFlag"}};
// An entry gives the argument's name, its form, a flag, and a type name that is filled in only for
// the Record form. Integer entries add a fifth value, the range; the other forms leave it out and
// take the default.
constexpr ArgSpec kArgs_auth_change_register_phone[] = {{"challengeToken", ArgForm::Text, false, ""}, {"phone", ArgForm::Text, false, ""}};
constexpr StateSpec kState_auth_change_register_phone[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_auth_complete_setup[] = {{"session", "SessionManager"}};
// The flag is set for each argument separately and does not follow from the form: rememberMe and
// rememberDevice are both Boolean, yet only the first has it set.
constexpr ArgSpec kArgs_auth_login[] = {{"email", ArgForm::Text, false, ""}, {"password", ArgForm::Text, false, ""}, {"rememberMe", ArgForm::Boolean, true, ""}, {"rememberDevice", ArgForm::Boolean, false, ""}};
constexpr StateSpec kState_auth_login[] = {{"session", "SessionManager"}};
// The only auth_ command here that names BulkListRegistry beside SessionManager, so a change to
// how bulk lists are kept concerns logging out as well.
constexpr StateSpec kState_auth_logout[] = {{"session", "SessionManager"}, {"lists", "BulkListRegistry"}};
constexpr ArgSpec kArgs_auth_register[] = {{"email", ArgForm::Text, false, ""}, {"password", ArgForm::Text, false, ""}, {"firstName", ArgForm::Text, false, ""}, {"lastName", ArgForm::Text, false, ""}, {"phone", ArgForm::Text, false, ""}, {"marketingConsent", ArgForm::Boolean, true, ""}, {"rememberMe", ArgForm::Boolean, true, ""}};
constexpr StateSpec kState_auth_register[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_auth_resend_otp[] = {{"challengeToken", ArgForm::Text, false, ""}, {"method", ArgForm::Text, false, ""}};
constexpr StateSpec kState_auth_resend_otp[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_auth_verify_mfa[] = {{"challengeToken", ArgForm::Text, false, ""}, {"method", ArgForm::Text, false, ""}, {"code", ArgForm::Text, false, ""}};
constexpr StateSpec kState_auth_verify_mfa[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_auth_verify_setup_otp[] = {{"challengeToken", ArgForm::Text, false, ""}, {"code", ArgForm::Text, false, ""}};
constexpr StateSpec kState_auth_verify_setup_otp[] = {{"session", "SessionManager"}};
// bulk_sign names the same BulkCancel type, which is what links the two commands.
// bulk_scan_cancel, in contrast, lists no state in its row.
constexpr StateSpec kState_bulk_cancel[] = {{"cancel", "BulkCancel"}};
constexpr ArgSpec kArgs_bulk_list_close[] = {{"listId", ArgForm::Text, false, ""}};
constexpr StateSpec kState_bulk_list_close[] = {{"lists", "BulkListRegistry"}};
// No kArgs_ array stands beside this one because the command takes no arguments; its row uses
// kNoArgs. The same holds wherever only a kState_ array is present.
constexpr StateSpec kState_bulk_list_open[] = {{"session", "SessionManager"}, {"lists", "BulkListRegistry"}};
constexpr ArgSpec kArgs_bulk_list_reactivate[] = {{"listId", ArgForm::Text, false, ""}, {"method", ArgForm::Text, false, ""}, {"code", ArgForm::Text, false, ""}};
constexpr StateSpec kState_bulk_list_reactivate[] = {{"session", "SessionManager"}, {"lists", "BulkListRegistry"}};
constexpr ArgSpec kArgs_bulk_list_touch[] = {{"listId", ArgForm::Text, false, ""}};
constexpr StateSpec kState_bulk_list_touch[] = {{"lists", "BulkListRegistry"}};
constexpr ArgSpec kArgs_bulk_pick_paths[] = {{"directory", ArgForm::Boolean, false, ""}};
constexpr ArgSpec kArgs_bulk_pin_status[] = {{"certThumbprint", ArgForm::Text, true, ""}};
constexpr StateSpec kState_bulk_pin_status[] = {{"worker", "TokenWorker"}};
constexpr ArgSpec kArgs_bulk_preview[] = {{"path", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_bulk_reveal[] = {{"token", ArgForm::Text, false, ""}};
// The entry is called "targets" here but "reveal" in bulk_sign, while the type is RevealTargets in
// both. To find all commands that share a state, search for the type name, not the entry name.
constexpr StateSpec kState_bulk_reveal[] = {{"targets", "RevealTargets"}};
constexpr ArgSpec kArgs_bulk_scan[] = {{"paths", ArgForm::TextList, false, ""}};
// The order and naming of the channel vary between commands: here it comes first and is called
// "channel", while sign_pdf and sign_pdf_mobil put it after the request and call it "progress".
constexpr ArgSpec kArgs_bulk_sign[] = {{"channel", ArgForm::Channel, false, ""}, {"args", ArgForm::Record, false, "BulkSignArgs"}};
// The longest state list in the table. Four of its six types also appear in other bulk_ commands,
// namely SessionManager, TokenWorker, BulkListRegistry and RevealTargets, and BulkCancel ties it
// to bulk_cancel; BulkRunning is named nowhere else.
constexpr StateSpec kState_bulk_sign[] = {{"session", "SessionManager"}, {"worker", "TokenWorker"}, {"cancel", "BulkCancel"}, {"running", "BulkRunning"}, {"reveal", "RevealTargets"}, {"lists", "BulkListRegistry"}};
constexpr StateSpec kState_create_support_bundle[] = {{"state", "SystemCheckState"}};
// The index is given the U64 range, as in eyp_ust_yazi, whereas the line, column, limit and day
// counts further down use U32. A new Integer entry should state its range too, since leaving it
// out compiles and silently takes the default.
constexpr ArgSpec kArgs_eyp_save_entry[] = {{"token", ArgForm::Text, false, ""}, {"kind", ArgForm::Text, false, ""}, {"index", ArgForm::Integer, false, "", IntRange::U64}};
constexpr StateSpec kState_eyp_save_entry[] = {{"sessions", "EypSessions"}};
constexpr ArgSpec kArgs_eyp_ust_yazi[] = {{"token", ArgForm::Text, false, ""}, {"index", ArgForm::Integer, false, "", IntRange::U64}};
constexpr StateSpec kState_eyp_ust_yazi[] = {{"sessions", "EypSessions"}};
constexpr StateSpec kState_force_show[] = {{"flag", "AppReadyFlag"}};
constexpr ArgSpec kArgs_forget_account[] = {{"accountId", ArgForm::Text, false, ""}};
constexpr StateSpec kState_forget_account[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_list_certificates[] = {{"worker", "TokenWorker"}};
constexpr StateSpec kState_list_certificates_all[] = {{"worker", "TokenWorker"}};
// Only message has its flag unset; the stack, the URL and both position numbers have it set.
constexpr ArgSpec kArgs_log_client_error[] = {{"message", ArgForm::Text, false, ""}, {"stack", ArgForm::Text, true, ""}, {"url", ArgForm::Text, true, ""}, {"line", ArgForm::Integer, true, "", IntRange::U32}, {"col", ArgForm::Integer, true, "", IntRange::U32}};
constexpr StateSpec kState_mobil_zozo_secenekleri[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_mobil_zozo_vazgec[] = {{"control", "MobilSignControl"}};
constexpr ArgSpec kArgs_open_external[] = {{"url", ArgForm::Text, false, ""}};
// Same single argument as open_external, but the two rows name different windows: this one belongs
// to the system-check window and open_external to the main one. That is why they are separate
// commands with separate arrays.
constexpr ArgSpec kArgs_open_help_url[] = {{"url", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_open_pdf[] = {{"path", ArgForm::Text, true, ""}};
constexpr ArgSpec kArgs_open_system_check_window[] = {{"firstRun", ArgForm::Boolean, false, ""}};
constexpr StateSpec kState_open_system_check_window[] = {{"state", "SystemCheckState"}};
// acknowledged has its flag unset, like the two texts before it.
constexpr ArgSpec kArgs_org_invite_create[] = {{"orgId", ArgForm::Text, false, ""}, {"email", ArgForm::Text, false, ""}, {"acknowledged", ArgForm::Boolean, false, ""}};
constexpr StateSpec kState_org_invite_create[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_org_invite_revoke[] = {{"orgId", ArgForm::Text, false, ""}, {"inviteId", ArgForm::Text, false, ""}};
constexpr StateSpec kState_org_invite_revoke[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_org_invites[] = {{"orgId", ArgForm::Text, false, ""}};
constexpr StateSpec kState_org_invites[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_org_list[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_org_members[] = {{"orgId", ArgForm::Text, false, ""}};
constexpr StateSpec kState_org_members[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_person_delete[] = {{"id", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_person_save[] = {{"person", ArgForm::Record, false, "Person"}};
// Mixes two Record arguments with the only two Number arguments in the table. The records name
// different types, so the type text belongs to the argument and not to the command.
constexpr ArgSpec kArgs_preview_appearance[] = {{"policy", ArgForm::Record, false, "AppearancePolicyWire"}, {"widthPt", ArgForm::Number, false, ""}, {"heightPt", ArgForm::Number, false, ""}, {"signer", ArgForm::Record, true, "SignerNames"}};
constexpr ArgSpec kArgs_profile_recent_activity[] = {{"limit", ArgForm::Integer, true, "", IntRange::U32}};
constexpr ArgSpec kArgs_restore_session[] = {{"accountId", ArgForm::Text, true, ""}};
constexpr StateSpec kState_restore_session[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_saved_accounts[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_security_device_forget[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_security_device_status[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_security_prefs_get[] = {{"session", "SessionManager"}};
// Here days has its flag unset and stepUpToken has it set, so the flag can differ between
// arguments of one command.
constexpr ArgSpec kArgs_security_prefs_set[] = {{"days", ArgForm::Integer, false, "", IntRange::U32}, {"stepUpToken", ArgForm::Text, true, ""}};
constexpr StateSpec kState_security_prefs_set[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_security_step_up_init[] = {{"method", ArgForm::Text, false, ""}};
constexpr StateSpec kState_security_step_up_init[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_security_step_up_verify[] = {{"method", ArgForm::Text, false, ""}, {"code", ArgForm::Text, false, ""}};
constexpr StateSpec kState_security_step_up_verify[] = {{"session", "SessionManager"}};
constexpr StateSpec kState_session_status[] = {{"session", "SessionManager"}};
constexpr ArgSpec kArgs_show_certificate[] = {{"thumbprint", ArgForm::Text, false, ""}};
constexpr StateSpec kState_show_certificate[] = {{"worker", "TokenWorker"}};
constexpr ArgSpec kArgs_sign_pdf[] = {{"request", ArgForm::Record, false, "SignPdfRequest"}, {"progress", ArgForm::Channel, false, ""}};
constexpr StateSpec kState_sign_pdf[] = {{"session", "SessionManager"}, {"worker", "TokenWorker"}};
constexpr ArgSpec kArgs_sign_pdf_mobil[] = {{"request", ArgForm::Record, false, "SignPdfMobilRequest"}, {"progress", ArgForm::Channel, false, ""}};
// MobilSignControl is also the state of mobil_zozo_vazgec, so the two commands meet in that type
// much as bulk_sign and bulk_cancel meet in BulkCancel. sign_pdf names TokenWorker in this place
// instead.
constexpr StateSpec kState_sign_pdf_mobil[] = {{"session", "SessionManager"}, {"control", "MobilSignControl"}};
constexpr StateSpec kState_startup_files[] = {{"files", "StartupFiles"}};
constexpr ArgSpec kArgs_store_signature_logo[] = {{"pngBase64", ArgForm::Text, false, ""}};
constexpr StateSpec kState_system_check_init[] = {{"state", "SystemCheckState"}};
constexpr StateSpec kState_system_check_report_text[] = {{"state", "SystemCheckState"}};
// The one use of the StepId form. The tsa record has the same name and type as in
// system_check_run, so a change to TsaTarget touches both commands.
constexpr ArgSpec kArgs_system_check_rerun[] = {{"id", ArgForm::StepId, false, ""}, {"tsa", ArgForm::Record, false, "TsaTarget"}};
constexpr ArgSpec kArgs_system_check_run[] = {{"tsa", ArgForm::Record, false, "TsaTarget"}};
constexpr ArgSpec kArgs_telemetry_set_consent[] = {{"consent", ArgForm::Boolean, false, ""}};
constexpr StateSpec kState_telemetry_set_consent[] = {{"state", "TelemetryState"}};
constexpr ArgSpec kArgs_template_delete[] = {{"id", ArgForm::Text, false, ""}};
// The template's identifier is called "templateId" here and in the other doc_link, export and
// role_reason commands, but "id" in template_delete and template_get. Copying an entry between
// these groups would therefore carry over the wrong name.
constexpr ArgSpec kArgs_template_doc_link_forget[] = {{"templateId", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_template_doc_link_get[] = {{"templateId", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_template_doc_link_set[] = {{"templateId", ArgForm::Text, false, ""}, {"path", ArgForm::Text, false, ""}, {"sha256", ArgForm::Text, true, ""}};
constexpr ArgSpec kArgs_template_export_to_path[] = {{"templateId", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_template_get[] = {{"id", ArgForm::Text, false, ""}};
// bundleJson has the same name and form as in template_import_inspect; this command adds the
// resolution text and the checksum choice, both with the flag unset.
constexpr ArgSpec kArgs_template_import_bundle[] = {{"bundleJson", ArgForm::Text, false, ""}, {"resolution", ArgForm::Text, false, ""}, {"allowChecksumMismatch", ArgForm::Boolean, false, ""}};
constexpr ArgSpec kArgs_template_import_inspect[] = {{"bundleJson", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_template_role_reason[] = {{"templateId", ArgForm::Text, false, ""}, {"roleName", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_template_save[] = {{"template", ArgForm::Record, false, "Template"}};
constexpr StateSpec kState_token_status[] = {{"worker", "TokenWorker"}};
constexpr ArgSpec kArgs_trust_root_add[] = {{"derB64", ArgForm::Text, false, ""}};
// Approving and removing both identify a root by fileName, while trust_root_add takes the content
// itself as derB64, so the argument arrays of these commands are not interchangeable.
constexpr ArgSpec kArgs_trust_root_approve[] = {{"fileName", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_trust_root_preview_url[] = {{"url", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_trust_root_remove[] = {{"fileName", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_tsa_clear_custom_credential[] = {{"url", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_tsa_set_custom_credential[] = {{"url", ArgForm::Text, false, ""}, {"username", ArgForm::Text, false, ""}, {"password", ArgForm::Text, false, ""}};
// The user name and password have their flags set here but unset in tsa_set_custom_credential,
// although names and forms are the same. Do not merge the two arrays.
constexpr ArgSpec kArgs_tsa_test_connection[] = {{"url", ArgForm::Text, false, ""}, {"username", ArgForm::Text, true, ""}, {"password", ArgForm::Text, true, ""}};
constexpr ArgSpec kArgs_verify_document[] = {{"path", ArgForm::Text, true, ""}, {"originalPath", ArgForm::Text, true, ""}};
// EypSessions is the state that eyp_save_entry and eyp_ust_yazi also name. The online variant of
// this command lists no state.
constexpr StateSpec kState_verify_document[] = {{"sessions", "EypSessions"}};
// path has its flag unset here, while verify_document sets it for the same name; originalPath has
// it set in both.
constexpr ArgSpec kArgs_verify_document_online[] = {{"path", ArgForm::Text, false, ""}, {"originalPath", ArgForm::Text, true, ""}};
constexpr ArgSpec kArgs_verify_file_sha256[] = {{"path", ArgForm::Text, false, ""}};
constexpr ArgSpec kArgs_verify_online_acknowledge[] = {{"query", ArgForm::Boolean, false, ""}};
constexpr ArgSpec kArgs_verify_online_setting_set[] = {{"enabled", ArgForm::Boolean, false, ""}};

// The row order is name, windows, run mode, arguments, state, one window label or an empty string,
// and a number. The window values combine as bits, and create_support_bundle is the only row with
// both; its label is empty, since one label could not cover two windows. Where a label is present,
// it agrees with the row's window bits. The allow-lists in command_guard.cpp repeat these names
// per window, so a new command needs a row here and an entry there: the guard refuses a name its
// list lacks, even if it has a row.
constexpr CommandSpec kCommands[] = {
    {"app_ready", kMain, Run::Sync, kNoArgs, kState_app_ready, "", 1},
    {"app_version", kMain, Run::Sync, kNoArgs, kNoState, "", 1},
    {"auth_change_register_phone", kMain, Run::Async, kArgs_auth_change_register_phone, kState_auth_change_register_phone, "", 8},
    {"auth_complete_setup", kMain, Run::Async, kNoArgs, kState_auth_complete_setup, "", 8},
    {"auth_login", kMain, Run::Async, kArgs_auth_login, kState_auth_login, "", 8},
    {"auth_logout", kMain, Run::Async, kNoArgs, kState_auth_logout, "", 8},
    {"auth_register", kMain, Run::Async, kArgs_auth_register, kState_auth_register, "", 8},
    {"auth_resend_otp", kMain, Run::Async, kArgs_auth_resend_otp, kState_auth_resend_otp, "", 8},
    {"auth_verify_mfa", kMain, Run::Async, kArgs_auth_verify_mfa, kState_auth_verify_mfa, "", 8},
    {"auth_verify_setup_otp", kMain, Run::Async, kArgs_auth_verify_setup_otp, kState_auth_verify_setup_otp, "", 8},
    {"bulk_cancel", kMain, Run::Sync, kNoArgs, kState_bulk_cancel, "", 17},
    {"bulk_list_close", kMain, Run::Sync, kArgs_bulk_list_close, kState_bulk_list_close, "", 17},
    {"bulk_list_open", kMain, Run::Async, kNoArgs, kState_bulk_list_open, "", 17},
    {"bulk_list_reactivate", kMain, Run::Async, kArgs_bulk_list_reactivate, kState_bulk_list_reactivate, "", 17},
    {"bulk_list_touch", kMain, Run::Sync, kArgs_bulk_list_touch, kState_bulk_list_touch, "", 17},
    {"bulk_pick_paths", kMain, Run::Async, kArgs_bulk_pick_paths, kNoState, "", 17},
    {"bulk_pin_status", kMain, Run::Async, kArgs_bulk_pin_status, kState_bulk_pin_status, "", 17},
    {"bulk_preview", kMain, Run::Async, kArgs_bulk_preview, kNoState, "", 17},
    {"bulk_reveal", kMain, Run::Async, kArgs_bulk_reveal, kState_bulk_reveal, "main", 17},
    {"bulk_scan", kMain, Run::Async, kArgs_bulk_scan, kNoState, "", 17},
    {"bulk_scan_cancel", kMain, Run::Sync, kNoArgs, kNoState, "", 17},
    {"bulk_sign", kMain, Run::Async, kArgs_bulk_sign, kState_bulk_sign, "main", 17},
    {"check_for_update", kMain, Run::Async, kNoArgs, kNoState, "", 1},
    {"create_support_bundle", kMain | kSystemCheck, Run::Async, kNoArgs, kState_create_support_bundle, "", 1},
    {"exit_app", kMain, Run::Sync, kNoArgs, kNoState, "", 3},
    {"eyp_save_entry", kMain, Run::Async, kArgs_eyp_save_entry, kState_eyp_save_entry, "main", 15},
    {"eyp_ust_yazi", kMain, Run::Async, kArgs_eyp_ust_yazi, kState_eyp_ust_yazi, "main", 15},
    {"force_show", kMain, Run::Sync, kNoArgs, kState_force_show, "", 1},
    {"forget_account", kMain, Run::Async, kArgs_forget_account, kState_forget_account, "", 8},
    {"install_update", kMain, Run::Async, kNoArgs, kNoState, "", 1},
    {"list_certificates", kMain, Run::Async, kNoArgs, kState_list_certificates, "", 4},
    {"list_certificates_all", kMain, Run::Async, kNoArgs, kState_list_certificates_all, "", 4},
    {"log_client_error", kMain, Run::Sync, kArgs_log_client_error, kNoState, "", 1},
    {"mobil_zozo_secenekleri", kMain, Run::Async, kNoArgs, kState_mobil_zozo_secenekleri, "main", 18},
    {"mobil_zozo_vazgec", kMain, Run::Sync, kNoArgs, kState_mobil_zozo_vazgec, "main", 18},
    {"open_external", kMain, Run::Sync, kArgs_open_external, kNoState, "", 1},
    {"open_help_url", kSystemCheck, Run::Sync, kArgs_open_help_url, kNoState, "", 1},
    {"open_log_dir", kMain, Run::Sync, kNoArgs, kNoState, "", 1},
    {"open_pdf", kMain, Run::Async, kArgs_open_pdf, kNoState, "", 9},
    {"open_system_check_window", kMain, Run::Async, kArgs_open_system_check_window, kState_open_system_check_window, "main", 19},
    {"org_invite_create", kMain, Run::Async, kArgs_org_invite_create, kState_org_invite_create, "", 8},
    {"org_invite_revoke", kMain, Run::Async, kArgs_org_invite_revoke, kState_org_invite_revoke, "", 8},
    {"org_invites", kMain, Run::Async, kArgs_org_invites, kState_org_invites, "", 8},
    {"org_list", kMain, Run::Async, kNoArgs, kState_org_list, "", 8},
    {"org_members", kMain, Run::Async, kArgs_org_members, kState_org_members, "", 8},
    {"person_delete", kMain, Run::Sync, kArgs_person_delete, kNoState, "", 16},
    {"person_list", kMain, Run::Sync, kNoArgs, kNoState, "", 16},
    {"person_save", kMain, Run::Sync, kArgs_person_save, kNoState, "", 16},
    {"pick_pkcs11_module", kSystemCheck, Run::Async, kNoArgs, kNoState, "system-check", 4},
    {"preview_appearance", kMain, Run::Async, kArgs_preview_appearance, kNoState, "", 9},
    {"profile_recent_activity", kMain, Run::Sync, kArgs_profile_recent_activity, kNoState, "", 1},
    {"restart_app", kMain, Run::Sync, kNoArgs, kNoState, "", 3},
    {"restore_session", kMain, Run::Async, kArgs_restore_session, kState_restore_session, "", 8},
    {"saved_accounts", kMain, Run::Async, kNoArgs, kState_saved_accounts, "", 8},
    {"security_device_forget", kMain, Run::Async, kNoArgs, kState_security_device_forget, "", 8},
    {"security_device_status", kMain, Run::Async, kNoArgs, kState_security_device_status, "", 8},
    {"security_prefs_get", kMain, Run::Async, kNoArgs, kState_security_prefs_get, "", 8},
    {"security_prefs_set", kMain, Run::Async, kArgs_security_prefs_set, kState_security_prefs_set, "", 8},
    {"security_step_up_init", kMain, Run::Async, kArgs_security_step_up_init, kState_security_step_up_init, "", 8},
    {"security_step_up_verify", kMain, Run::Async, kArgs_security_step_up_verify, kState_security_step_up_verify, "", 8},
    {"session_status", kMain, Run::Async, kNoArgs, kState_session_status, "", 8},
    {"set_manual_module_path", kSystemCheck, Run::Async, kNoArgs, kNoState, "system-check", 4},
    {"show_certificate", kMain, Run::Async, kArgs_show_certificate, kState_show_certificate, "", 4},
    {"sign_pdf", kMain, Run::Async, kArgs_sign_pdf, kState_sign_pdf, "", 9},
    {"sign_pdf_mobil", kMain, Run::Async, kArgs_sign_pdf_mobil, kState_sign_pdf_mobil, "main", 18},
    {"startup_files", kMain, Run::Sync, kNoArgs, kState_startup_files, "", 1},
    {"store_signature_logo", kMain, Run::Sync, kArgs_store_signature_logo, kNoState, "", 7},
    {"support_bundle_note", kSystemCheck, Run::Sync, kNoArgs, kNoState, "", 1},
    {"system_check_close", kSystemCheck, Run::Sync, kNoArgs, kNoState, "system-check", 19},
    {"system_check_eshs_options", kSystemCheck, Run::Sync, kNoArgs, kNoState, "system-check", 19},
    {"system_check_init", kSystemCheck, Run::Sync, kNoArgs, kState_system_check_init, "system-check", 19},
    {"system_check_quick", kMain, Run::Async, kNoArgs, kNoState, "main", 19},
    {"system_check_report_text", kSystemCheck, Run::Sync, kNoArgs, kState_system_check_report_text, "system-check", 19},
    {"system_check_rerun", kSystemCheck, Run::Async, kArgs_system_check_rerun, kNoState, "system-check", 19},
    {"system_check_run", kSystemCheck, Run::Async, kArgs_system_check_run, kNoState, "system-check", 19},
    {"telemetry_acknowledge_notice", kMain, Run::Sync, kNoArgs, kNoState, "", 1},
    {"telemetry_consent_status", kMain, Run::Sync, kNoArgs, kNoState, "", 1},
    {"telemetry_notice_pending", kMain, Run::Sync, kNoArgs, kNoState, "", 1},
    {"telemetry_set_consent", kMain, Run::Sync, kArgs_telemetry_set_consent, kState_telemetry_set_consent, "", 1},
    {"template_delete", kMain, Run::Sync, kArgs_template_delete, kNoState, "", 16},
    {"template_doc_link_forget", kMain, Run::Sync, kArgs_template_doc_link_forget, kNoState, "", 16},
    {"template_doc_link_get", kMain, Run::Sync, kArgs_template_doc_link_get, kNoState, "", 16},
    {"template_doc_link_set", kMain, Run::Sync, kArgs_template_doc_link_set, kNoState, "", 16},
    {"template_export_to_path", kMain, Run::Async, kArgs_template_export_to_path, kNoState, "", 16},
    {"template_get", kMain, Run::Sync, kArgs_template_get, kNoState, "", 16},
    {"template_import_bundle", kMain, Run::Sync, kArgs_template_import_bundle, kNoState, "", 16},
    {"template_import_inspect", kMain, Run::Sync, kArgs_template_import_inspect, kNoState, "", 16},
    {"template_list", kMain, Run::Sync, kNoArgs, kNoState, "", 16},
    {"template_role_reason", kMain, Run::Sync, kArgs_template_role_reason, kNoState, "", 16},
    {"template_save", kMain, Run::Sync, kArgs_template_save, kNoState, "", 16},
    {"token_status", kMain, Run::Async, kNoArgs, kState_token_status, "", 4},
    {"token_watch_key", kMain, Run::Async, kNoArgs, kNoState, "", 4},
    {"trust_root_add", kMain, Run::Async, kArgs_trust_root_add, kNoState, "main", 12},
    {"trust_root_approve", kMain, Run::Async, kArgs_trust_root_approve, kNoState, "main", 12},
    {"trust_root_preview_file", kMain, Run::Async, kNoArgs, kNoState, "main", 12},
    {"trust_root_preview_url", kMain, Run::Async, kArgs_trust_root_preview_url, kNoState, "main", 12},
    {"trust_root_remove", kMain, Run::Sync, kArgs_trust_root_remove, kNoState, "main", 12},
    {"trust_roots_list", kMain, Run::Sync, kNoArgs, kNoState, "main", 12},
    {"tsa_clear_custom_credential", kMain, Run::Sync, kArgs_tsa_clear_custom_credential, kNoState, "", 9},
    {"tsa_presets", kMain, Run::Sync, kNoArgs, kNoState, "", 9},
    {"tsa_set_custom_credential", kMain, Run::Sync, kArgs_tsa_set_custom_credential, kNoState, "", 9},
    {"tsa_test_connection", kMain, Run::Async, kArgs_tsa_test_connection, kNoState, "", 9},
    {"verify_cancel", kMain, Run::Sync, kNoArgs, kNoState, "main", 15},
    {"verify_document", kMain, Run::Async, kArgs_verify_document, kState_verify_document, "main", 15},
    {"verify_document_online", kMain, Run::Async, kArgs_verify_document_online, kNoState, "main", 15},
    {"verify_file_sha256", kMain, Run::Async, kArgs_verify_file_sha256, kNoState, "main", 15},
    {"verify_folder", kMain, Run::Async, kNoArgs, kNoState, "main", 15},
    {"verify_folder_online", kMain, Run::Async, kNoArgs, kNoState, "main", 15},
    {"verify_online_acknowledge", kMain, Run::Sync, kArgs_verify_online_acknowledge, kNoState, "main", 15},
    {"verify_online_cancel", kMain, Run::Sync, kNoArgs, kNoState, "main", 15},
    {"verify_online_setting_get", kMain, Run::Sync, kNoArgs, kNoState, "main", 15},
    {"verify_online_setting_set", kMain, Run::Sync, kArgs_verify_online_setting_set, kNoState, "main", 15},

};

// Comparing neighbours is enough, because string order is transitive: if each name is smaller than
// the next, no two names anywhere in the table can be equal. That uniqueness is what lets
// find_command stop at the first match.
constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < std::size(kCommands); ++i) {
    if (!(kCommands[i - 1].name < kCommands[i].name)) return false;
  }
  return true;
}
// Sorting alone would not reveal a row deleted by mistake, so the count is fixed too. It has to be
// raised or lowered together with the table.
static_assert(std::size(kCommands) == 112);
static_assert(sorted_and_unique());

// Both limits are reached by real names: exit_app, open_pdf, org_list and sign_pdf have 8
// characters, and telemetry_acknowledge_notice has 28. A shorter or longer new name fails the
// assertion below until the limit is moved.
constexpr std::size_t kMinName = 8;
constexpr std::size_t kMaxName = 28;

constexpr bool lengths_in_range() {
  for (const auto& c : kCommands) {
    if (c.name.size() < kMinName || c.name.size() > kMaxName) return false;
  }
  return true;
}
// This has to hold before the index is built, because build_index uses the length directly as an
// array position. The lower limit matters for lookups: a row with a shorter name would be indexed
// but never found.
static_assert(lengths_in_range());

// Indexes of the commands grouped by name length, so that a lookup compares
// only names of the requested length.
struct LengthIndex {
  // The first position is the name length itself, so kMaxName + 1 entries are needed to make 28
  // valid; lengths 0 to 7 stay empty. Each length has room for 32 commands, and a row number fits
  // in one byte as long as the table has at most 256 rows.
  std::array<std::array<std::uint8_t, 32>, kMaxName + 1> slots{};
  std::array<std::uint8_t, kMaxName + 1> counts{};
};

// Walks the table once and appends each row number to the group for its name length, so a group
// keeps table order. Length 8, for example, ends with a count of 4 and the row numbers 24, 38, 43
// and 63, counted from zero.
constexpr LengthIndex build_index() {
  LengthIndex idx{};
  for (std::size_t i = 0; i < std::size(kCommands); ++i) {
    auto n = kCommands[i].name.size();
    // The count serves as the next free position and is raised in the same step. A 33rd name of
    // one length would write outside the inner array, which constant evaluation does not allow, so
    // the build would fail. The cast loses nothing with 112 rows, but past 256 it would wrap to a
    // wrong row without an error.
    idx.slots[n][idx.counts[n]++] = static_cast<std::uint8_t>(i);
  }
  return idx;
}
// Being constexpr forces the whole construction into the compiler, which is also what turns an
// overfull group into a build error.
constexpr LengthIndex kIndex = build_index();

}  // namespace

// The view covers constant static storage, so it stays valid for the whole run and callers may
// keep it.
std::span<const CommandSpec> command_table() { return kCommands; }

// Looks for an exact, case-sensitive match within one length group. For "bulk_sign" the length is
// 9, the group holds app_ready, bulk_scan and bulk_sign, and the third comparison succeeds. The
// returned pointer refers to the constant table, so the caller neither frees it nor has to copy
// the row. It tells nothing about whether a given window may run the command; that is decided in
// command_guard.
const CommandSpec* find_command(std::string_view name) {
  // Must come before the index is read: a name of 29 or more characters would reach past the
  // arrays. An empty name also ends here.
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  const auto n = name.size();
  // Only the first counts[n] positions are filled. The rest hold zero, which is also the valid row
  // number of app_ready, so the loop has to stop at the count and cannot use zero as an end mark.
  for (std::size_t k = 0; k < kIndex.counts[n]; ++k) {
    const CommandSpec& c = kCommands[kIndex.slots[n][k]];
    if (c.name == name) return &c;
  }
  // Reached when the length is in range but no name of that length matches, so callers have to
  // test for null before using the result.
  return nullptr;
}

}  // namespace dravik_zozo_derez
