/*
 * Gives the bulk run its numbered output names, its neutral file labels for the log and its audit
 * records; the three helpers are independent and keep no state.
 */
#include "bulk/file_helpers.h"

#include <filesystem>

#include "audit/audit_log.h"
#include "bulk/run_helpers.h"

namespace dravik_zozo_derez::bulk {

std::string numbered_name(std::string_view name, std::uint32_t n) {
  const std::string number = std::to_string(n);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + "_" + number;
  std::string out(name.substr(0, dot));
  out += "_";
  out += number;
  out += ".";
  out += name.substr(dot + 1);
  return out;
}

std::string bulk_doc_label(const std::vector<std::string>& files, std::string_view path) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The first match decides, so a path listed twice gets its earlier position both times. The
    // third of 12 files gives "belge 3/12".
    if (same_path(std::string_view(files[i]), path)) {
      return "belge " + std::to_string(i + 1) + "/" + std::to_string(files.size());
    }
  }
  return "belge";
}

void bulk_audit(bool success, std::string_view source_path, std::string_view cert_thumbprint,
                std::string_view role_name, std::string_view level, std::optional<std::string_view> error) {
  namespace audit = dravik_qes_core::audit;
  // The views are copied into the event, so it does not depend on the caller's buffers. Without an
  // error text, the error field keeps its default.
  audit::AuditEvent event{.action = audit::AuditAction::SignPdf};
  event.success = success;
  if (error) event.error = std::string(*error);
  event.document = std::filesystem::path(std::string(source_path));
  event.cert_thumbprint = std::string(cert_thumbprint);
  event.pades_level = std::string(level);
  event.role = std::string(role_name);
  audit::audit_record(event);
}

}  // namespace dravik_zozo_derez::bulk
